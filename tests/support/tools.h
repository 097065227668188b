// Helpers for tests that build real volumes with the system's tools.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace fw::test {

// Runs a shell command; returns its exit status and fills `out` with its
// standard output when given.
int run(const std::string& cmd, std::string* out = nullptr);
// Quotes one argument for the shell.
std::string sh_quote(const std::string& s);
// A fresh temporary folder, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};
// Whether the process runs as root (ntfs-3g mounts need it).
bool is_root();
// Whether a program is on PATH.
bool have_program(const std::string& name);
// Writes bytes to a file.
void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);
// Deterministic pseudo-random bytes, distinct per seed.
std::string pattern_bytes(size_t n, uint32_t seed);

} // namespace fw::test

#include <gtest/gtest.h>

namespace fw::test {
// Compares two byte strings and, when they differ, says only their sizes and
// the first differing offset (never dumps the bytes).
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want);
} // namespace fw::test
