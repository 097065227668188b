#include "ui/qt_settings.h"

#include <QCoreApplication>

namespace fw::ui {

namespace {

QString value_name(std::string_view name) { return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())); }

} // namespace

QtSettingsStore::QtSettingsStore() : settings_(QSettings::IniFormat, QSettings::UserScope,
                                               QCoreApplication::organizationName(),
                                               QCoreApplication::applicationName())
{
}

bool QtSettingsStore::key_exists(std::string_view) const
{
    settings_.sync();
    return !settings_.allKeys().isEmpty();
}

std::optional<StoredValue> QtSettingsStore::read(std::string_view, std::string_view name) const
{
    const QVariant v = settings_.value(value_name(name));
    if (!v.isValid())
        return std::nullopt;
    // The file keeps every value written by the program as text; anything
    // else (a list, a typed value written by hand) is not one of ours.
    if (v.typeId() != QMetaType::QString)
        return StoredValue{StoredValue::Kind::other, {}};
    return StoredValue{StoredValue::Kind::text, v.toString().toStdString()};
}

void QtSettingsStore::write(std::string_view, std::string_view name, std::string_view text)
{
    settings_.setValue(value_name(name), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    settings_.sync();
}

void QtSettingsStore::remove(std::string_view, std::string_view name)
{
    settings_.remove(value_name(name));
    settings_.sync();
}

} // namespace fw::ui
