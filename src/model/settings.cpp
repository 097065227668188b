#include "model/settings.h"

#include <limits>

namespace fw {

bool MemorySettings::key_exists(std::string_view key) const
{
    return keys_.find(key) != keys_.end();
}

std::optional<StoredValue> MemorySettings::read(std::string_view key, std::string_view name) const
{
    auto k = keys_.find(key);
    if (k == keys_.end())
        return std::nullopt;
    auto v = k->second.find(name);
    if (v == k->second.end())
        return std::nullopt;
    return v->second;
}

void MemorySettings::write(std::string_view key, std::string_view name, std::string_view text)
{
    put(key, name, StoredValue{StoredValue::Kind::text, std::string(text)});
}

void MemorySettings::remove(std::string_view key, std::string_view name)
{
    auto k = keys_.find(key);
    if (k == keys_.end())
        return;
    auto v = k->second.find(name);
    if (v != k->second.end())
        k->second.erase(v);
}

void MemorySettings::put(std::string_view key, std::string_view name, StoredValue value)
{
    auto k = keys_.find(key);
    if (k == keys_.end())
        k = keys_.emplace(std::string(key), std::map<std::string, StoredValue, std::less<>>{}).first;
    auto v = k->second.find(name);
    if (v == k->second.end())
        k->second.emplace(std::string(name), std::move(value));
    else
        v->second = std::move(value);
}

void write_int_setting(SettingsStore& store, std::string_view key, std::string_view name, int32_t value)
{
    store.write(key, name, std::to_string(value));
}

void write_str_setting(SettingsStore& store, std::string_view key, std::string_view name, std::string_view text)
{
    store.write(key, name, text);
}

void delete_setting(SettingsStore& store, std::string_view key, std::string_view name)
{
    if (store.key_exists(key))
        store.remove(key, name);
}

std::optional<int32_t> parse_decimal(std::string_view text)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(v);
}

namespace {

// The stored text, or nothing when the value is absent or not text; a value
// that is not text also fills `error`.
std::optional<std::string> read_text(const SettingsStore& store, std::string_view key, std::string_view name,
                                     std::string* error)
{
    std::optional<StoredValue> v = store.read(key, name);
    if (!v)
        return std::nullopt;
    if (v->kind != StoredValue::Kind::text) {
        if (error)
            *error = "Invalid data type for '" + std::string(name) + "'";
        return std::nullopt;
    }
    return std::move(v->text);
}

} // namespace

int32_t read_int_setting(const SettingsStore& store, std::string_view key, std::string_view name, int32_t def,
                         std::string* error)
{
    std::optional<std::string> text = read_text(store, key, name, error);
    if (!text)
        return def;
    return parse_decimal(*text).value_or(def);
}

std::string read_str_setting(const SettingsStore& store, std::string_view key, std::string_view name,
                             std::string_view def, std::string* error)
{
    std::optional<std::string> text = read_text(store, key, name, error);
    return text ? std::move(*text) : std::string(def);
}

bool read_flag_setting(const SettingsStore& store, std::string_view key, std::string_view name, std::string* error)
{
    return read_int_setting(store, key, name, 0, error) == 1;
}

StartupSettings read_startup_settings(const SettingsStore& store, std::string_view documents_folder)
{
    StartupSettings s;
    // Each reader reports into its own slot so the first error is the one kept.
    std::string e1, e2, e3, e4, e5, e6;
    s.language = read_int_setting(store, settings_key, setting_language, 10000, &e1);
    s.path = read_str_setting(store, settings_key, setting_path, documents_folder, &e2);
    s.keep_folders = read_flag_setting(store, settings_key, setting_kfs, &e3);
    s.admin_mode = read_flag_setting(store, settings_key, setting_admin_mode, &e4);
    s.deep_search = read_flag_setting(store, settings_key, setting_deep_search, &e5);
    s.carve = read_flag_setting(store, settings_key, setting_carve, &e6);
    for (std::string* e : {&e1, &e2, &e3, &e4, &e5, &e6})
        if (s.error.empty() && !e->empty())
            s.error = *e;
    return s;
}

void store_language(SettingsStore& store, int32_t base)
{
    if (base == 10000)
        delete_setting(store, settings_key, setting_language);
    else
        write_int_setting(store, settings_key, setting_language, base);
}

} // namespace fw
