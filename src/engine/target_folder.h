// The folder a recovery writes into. It is opened once, and every folder and
// file of the run is made relative to it, one name at a time: a link planted
// anywhere inside it is never followed, so nothing is written outside it, and
// nothing that already exists is ever replaced or truncated. A name that is
// taken gets a number: "Report.txt", "Report (2).txt", "Report (3).txt", ...
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.h"
#include "engine/target_file.h"

namespace fw {

class TargetFolder {
public:
    // Opens an existing folder that this process may write into; nullptr
    // with errno set when it cannot.
    static std::unique_ptr<TargetFolder> open(const std::filesystem::path& folder);
    ~TargetFolder();
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    // The folder as it was named when opened.
    const std::filesystem::path& path() const { return path_; }

    // Creates the new file for a found file: its folders first when
    // `keep_folders`, then the first free name. False with errno set; out's
    // shown() then names what could not be made.
    bool create_file(const FoundFile& file, bool keep_folders, TargetFile& out);

    // What becomes of the last created file when it was not written whole: it
    // is removed when it holds nothing, otherwise renamed to
    // "<name>.partial" (numbered when taken) so that it cannot pass for a
    // good copy. Returns the path the bytes are kept under, empty when the
    // file was removed. Call after the file was closed.
    std::string set_aside();

    // "name" when n is 1, else "name (n).ext", never longer than 255 bytes
    // and never cut inside a UTF-8 sequence.
    static std::string numbered_name(std::string_view name, int n);

private:
    explicit TargetFolder(int fd, std::filesystem::path path);
    // Opens (making them where missing) the folders of `pieces` below the
    // target, and leaves the last one open as the current folder.
    bool enter(const std::vector<std::string>& pieces);
    void leave();

    int root_fd_ = -1;
    std::filesystem::path path_;
    std::string root_text_;              // the folder's path with a final "/"
    // The folder the last file went into: what was asked for, what it is
    // called on disk (names taken by something else get a number) and its
    // open descriptor.
    std::vector<std::string> wanted_;
    std::string current_text_;           // "a/b (2)/" below the target
    int current_fd_ = -1;
    std::string last_name_;              // the last file made, in the current folder
    // The record path the current folder was entered for, and whether with
    // folders; a file that shares both needs no new walk.
    SharedText entered_path_;
    bool entered_with_folders_ = false;
};

} // namespace fw
