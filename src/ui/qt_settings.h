// The settings store of the desktop program: the user's settings file
// (QSettings, under the organization and application names the program
// sets at start). The one key of the store is the file itself.
#pragma once
#include <QSettings>

#include "model/settings.h"

namespace fw::ui {

class QtSettingsStore : public SettingsStore {
public:
    QtSettingsStore();

    bool key_exists(std::string_view key) const override;
    std::optional<StoredValue> read(std::string_view key, std::string_view name) const override;
    void write(std::string_view key, std::string_view name, std::string_view text) override;
    void remove(std::string_view key, std::string_view name) override;

private:
    mutable QSettings settings_;
};

} // namespace fw::ui
