// Hashes of the files a recovery writes, for the recover --json report.
#pragma once
#include <filesystem>
#include <string>

namespace fw::cli {

// The SHA-256 of the file's bytes as 64 lower-case hex digits, or "" when
// the file cannot be opened.
std::string sha256_file(const std::filesystem::path& p);

} // namespace fw::cli
