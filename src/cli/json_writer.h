// The JSON the command-line program writes about drives and found files.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "model/app_state.h"

namespace fw::cli {

// One drive of the table as the drives and list documents show it.
nlohmann::json drive_json(const DriveInfo& d);

// Writes found files as JSON objects straight into a text: a listing of a
// million files must not build a document tree first. What many files share
// is formatted once: the grades' status texts, the path of the folder they
// share, and a date equal to the one before.
class FileJsonWriter {
public:
    explicit FileJsonWriter(const AppState& app);

    // Appends the object of one found file to `out`.
    void append(std::string& out, const FoundFile& f);

private:
    // One date field: the text of the last value written.
    struct DateField {
        double last = 0;
        std::string text = "null";
        void append(std::string& out, double d);
    };

    std::string status_of_[256];
    SharedText path_;
    std::string path_json_ = "\"\"";
    DateField created_;
    DateField modified_;
};

} // namespace fw::cli
