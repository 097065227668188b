// What the carving tests on whole sources share: listing a source with
// `list --carve --json`, and reading back what a recovery wrote.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/tools.h"

namespace fw::test {

// The listing of `img` with carving on (an empty object when it fails).
inline nlohmann::json list_carved(const std::filesystem::path& img, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"list", "--json", "-q", "--carve"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(img.string());
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return nlohmann::json::parse(r.out.empty() ? "{}" : r.out, nullptr, false);
}

// The record of the listing named `name` (the first such), or null.
inline const nlohmann::json* listed_file(const nlohmann::json& doc, const std::string& name)
{
    if (doc.contains("files"))
        for (const nlohmann::json& f : doc["files"])
            if (f["name"] == name)
                return &f;
    return nullptr;
}

// The files under `out`, each as its path below `out` and its bytes.
inline std::vector<std::pair<std::string, std::string>> files_below(const std::filesystem::path& out)
{
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> files;
    if (fs::exists(out))
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file())
                files.emplace_back(fs::relative(e.path(), out).string(), read_file(e.path()));
    return files;
}

} // namespace fw::test
