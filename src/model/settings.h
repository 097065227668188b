// The four settings kept between runs, behind a small store interface so the
// core needs no toolkit: the desktop program backs it with its settings file,
// the tests with a map in memory. Every value is kept as text.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fw {

// The one key the program uses, and its four values.
inline constexpr std::string_view settings_key = "\\SOFTWARE\\BrackenlaySoftware\\Fennowick\\";
inline constexpr std::string_view setting_language = "language";     // base of the interface language
inline constexpr std::string_view setting_path = "path";             // target folder for recovered files
inline constexpr std::string_view setting_kfs = "kfs";               // "Keep folder structure": "1" or "0"
inline constexpr std::string_view setting_admin_mode = "admin_mode"; // administrator mode: "1" or "0"
inline constexpr std::string_view setting_deep_search = "deep";     // Deep Search on: "1" or "0"
inline constexpr std::string_view setting_carve = "carve";          // Carve on: "1" or "0"

// What a store holds under one name.
struct StoredValue {
    enum class Kind { text, other };
    Kind kind = Kind::text;   // `other`: something that is not text (a list, a number typed by hand)
    std::string text;
};

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual bool key_exists(std::string_view key) const = 0;
    virtual std::optional<StoredValue> read(std::string_view key, std::string_view name) const = 0;
    // Creates the key when it is missing.
    virtual void write(std::string_view key, std::string_view name, std::string_view text) = 0;
    // Removes the value; nothing happens when it or the key is missing.
    virtual void remove(std::string_view key, std::string_view name) = 0;
};

// A store in memory: keys to names to values.
class MemorySettings : public SettingsStore {
public:
    bool key_exists(std::string_view key) const override;
    std::optional<StoredValue> read(std::string_view key, std::string_view name) const override;
    void write(std::string_view key, std::string_view name, std::string_view text) override;
    void remove(std::string_view key, std::string_view name) override;
    // Puts any value in place, also one that is not text.
    void put(std::string_view key, std::string_view name, StoredValue value);

private:
    std::map<std::string, std::map<std::string, StoredValue, std::less<>>, std::less<>> keys_;
};

// Writes `value` as decimal text, creating the key when it is missing.
void write_int_setting(SettingsStore& store, std::string_view key, std::string_view name, int32_t value);
// Writes text, creating the key when it is missing.
void write_str_setting(SettingsStore& store, std::string_view key, std::string_view name, std::string_view text);
// Deletes the value when the key exists; nothing happens otherwise.
void delete_setting(SettingsStore& store, std::string_view key, std::string_view name);

// Text to a 32-bit integer: an optional sign and decimal digits, nothing
// else, within range; otherwise nothing.
std::optional<int32_t> parse_decimal(std::string_view text);

// Reading with defaults. A value that is absent, or an integer whose text is
// not a decimal number, gives the default without a word. A value that is not
// text also gives the default, and `error` (when given) receives "Invalid data
// type for '<name>'" so the caller can log it and carry on with the rest of
// the start-up.
int32_t read_int_setting(const SettingsStore& store, std::string_view key, std::string_view name, int32_t def,
                         std::string* error = nullptr);
std::string read_str_setting(const SettingsStore& store, std::string_view key, std::string_view name,
                             std::string_view def, std::string* error = nullptr);
// An on/off value ("kfs", "admin_mode"): on only when it reads as the number
// 1; absent or anything else is off.
bool read_flag_setting(const SettingsStore& store, std::string_view key, std::string_view name,
                       std::string* error = nullptr);

// What the start-up sequence reads back, with the defaults: English (10000),
// the documents folder, folder structure off, administrator mode off.
struct StartupSettings {
    int32_t language = 10000;
    std::string path;
    bool keep_folders = false;
    bool admin_mode = false;
    bool deep_search = false;
    bool carve = false;
    std::string error;   // the first type error met, empty when none
};
StartupSettings read_startup_settings(const SettingsStore& store, std::string_view documents_folder);

// Stores the interface language: English is stored as the absence of the
// value, any other base as its decimal text.
void store_language(SettingsStore& store, int32_t base);

} // namespace fw
