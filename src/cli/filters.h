// The command line's filter, sort and row texts, mapped onto the same
// model the window uses.
#pragma once
#include <stdexcept>
#include <string>

#include "model/app_state.h"
#include "model/file_types.h"

namespace fw::cli {

struct FilterError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct FilterOptions {
    std::string name;
    std::string modified_from, modified_to, created_from, created_to;
    // Sizes in KB as given; empty when not given. Both together are a range.
    std::string min_size_kb;
    std::string max_size_kb;
    bool hide_overwritten = false;
    bool hide_temporary = false;
    std::string type;
    std::string folder;
    bool any() const
    {
        return !name.empty() || !modified_from.empty() || !modified_to.empty() || !created_from.empty() ||
               !created_to.empty() || !min_size_kb.empty() || !max_size_kb.empty() || hide_overwritten || hide_temporary ||
               !type.empty() || !folder.empty();
    }
};

// Throws FilterError for options that cannot be used together or read.
void validate_filters(const FilterOptions& f);
void validate_sort(const std::string& kind);

// After a scan: every record's file-type group, counted into `file_types`,
// and the visible rows of the whole result.
void finish_scan(AppState& app, FileTypeTable& file_types);
// Sets custom_filter and the view from the options and rebuilds visible_rows.
void apply_filters(AppState& app, const FilterOptions& f);
// Sorts the records and rebuilds the visible rows.
void apply_sort(AppState& app, const std::string& kind);

// The file-type groups with their numbers, one "  N  Name" a line.
std::string type_groups_text();

// "Fennowick 0.1.0.1" from the version information.
std::string version_text();

} // namespace fw::cli
