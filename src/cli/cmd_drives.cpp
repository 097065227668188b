// drives: the drive table, as a table or one JSON document, and the devices
// of this machine that cannot be opened, with why.
#include <cctype>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "cli/json_writer.h"
#include "cli/output.h"
#include "operations/file_operations.h"

namespace fw::cli {

int cmd_drives(Session& s, const Options& o)
{
    const AppState& app = s.app;
    std::vector<SourceError> unreadable;
    int rc = open_sources(s, o.sources, o.sources.empty(), false, &unreadable);
    if (o.json) {
        nlohmann::json doc = {{"drives", nlohmann::json::array()}, {"unreadable", nlohmann::json::array()}};
        for (const auto& d : app.found.drives)
            doc["drives"].push_back(drive_json(d));
        for (const auto& e : unreadable)
            doc["unreadable"].push_back(
                {{"source", valid_utf8(e.source)}, {"error", valid_utf8(e.message)}, {"errno", e.system_error}});
        std::cout << doc.dump(2) << "\n";
    } else {
        std::vector<std::vector<std::string>> rows = {
            {"Drive", "Source", "Offset", "File system", "Size", "Free", "Cluster"}};
        for (const auto& d : app.found.drives)
            rows.push_back({std::string(1, static_cast<char>(std::toupper(d.letter))) + ":", d.description,
                            std::to_string(d.source.offset),
                            // In brackets: a file system this program does not read.
                            d.fs_name.empty() && !d.fs_type.empty() ? "(" + d.fs_type + ")" : fs_text(d),
                            size_text(d.total_bytes), d.free_bytes < 0 ? "?" : size_text(d.free_bytes),
                            std::to_string(d.cluster_size)});
        std::cout << aligned_table(rows);
        // On standard error, so that the table stays what scripts read.
        for (const auto& e : unreadable)
            std::fprintf(stderr, "fennowick-cli: %s cannot be opened: %s\n", terminal_text(e.source).c_str(),
                         e.message.c_str());
    }
    return rc;
}

} // namespace fw::cli
