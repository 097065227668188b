#include "engine/target_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/names.h"

namespace fw {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// How many numbered names are tried before a name counts as unusable.
constexpr int max_number = 100000;

// Cuts text to at most `max` bytes, never inside a UTF-8 sequence.
std::string_view cut_bytes(std::string_view text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

} // namespace

std::string TargetFolder::numbered_name(std::string_view name, int n)
{
    if (n <= 1)
        return std::string(name);
    // The number goes before the extension, so the file keeps its type; a
    // leading dot (".profile") starts no extension.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 16)
        dot = name.size();
    const std::string number = " (" + std::to_string(n) + ")";
    std::string_view ext = name.substr(dot);
    std::string_view stem = name.substr(0, dot);
    if (ext.size() + number.size() > 255)
        ext = {};
    stem = cut_bytes(stem, 255 - number.size() - ext.size());
    std::string out;
    out.reserve(stem.size() + number.size() + ext.size());
    out.append(stem).append(number).append(ext);
    return out;
}

std::unique_ptr<TargetFolder> TargetFolder::open(const std::filesystem::path& folder)
{
    // The folder the user named may itself be reached through a link; what
    // lies inside it is never followed.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    return std::unique_ptr<TargetFolder>(new TargetFolder(fd, folder));
}

TargetFolder::TargetFolder(int fd, std::filesystem::path path) : root_fd_(fd), path_(std::move(path))
{
    root_text_ = path_.native();
    if (!root_text_.empty() && root_text_.back() != '/')
        root_text_ += '/';
}

TargetFolder::~TargetFolder()
{
    leave();
    if (root_fd_ >= 0)
        ::close(root_fd_);
}

void TargetFolder::leave()
{
    if (current_fd_ >= 0 && current_fd_ != root_fd_)
        ::close(current_fd_);
    current_fd_ = -1;
    current_text_.clear();
    wanted_.clear();
}

bool TargetFolder::enter(const std::vector<std::string>& pieces)
{
    if (current_fd_ >= 0 && pieces == wanted_)
        return true;
    leave();
    int fd = root_fd_;
    std::string text;
    auto close_fd = [this](int f) {
        if (f != root_fd_)
            ::close(f);
    };
    for (const std::string& piece : pieces) {
        int next = -1;
        std::string used;
        for (int n = 1; n <= max_number && next < 0; ++n) {
            used = numbered_name(piece, n);
            next = ::openat(fd, used.c_str(), folder_flags);
            if (next >= 0)
                break;
            if (errno == ENOENT) {
                if (::mkdirat(fd, used.c_str(), 0755) != 0 && errno != EEXIST) {
                    int e = errno;
                    close_fd(fd);
                    current_text_ = text + used + "/";
                    errno = e;
                    return false;
                }
                // Made now (or by someone else meanwhile): open it, unless
                // what holds the name is not a folder.
                next = ::openat(fd, used.c_str(), folder_flags);
                if (next >= 0)
                    break;
            }
            // A file, a link or anything else that is not a plain folder
            // holds the name: the next number is tried.
            if (errno != ENOTDIR && errno != ELOOP && errno != EEXIST && errno != ENOENT) {
                int e = errno;
                close_fd(fd);
                current_text_ = text + used + "/";
                errno = e;
                return false;
            }
        }
        close_fd(fd);
        if (next < 0) {
            current_text_ = text + piece + "/";
            errno = EEXIST;
            return false;
        }
        fd = next;
        text += used;
        text += '/';
    }
    current_fd_ = fd;
    current_text_ = std::move(text);
    wanted_ = pieces;
    return true;
}

bool TargetFolder::create_file(const FoundFile& file, bool keep_folders, TargetFile& out)
{
    last_name_.clear();
    const std::string name = safe_name_piece(file.name);
    // The files of one folder come one after another and share one path
    // text: their folder is made safe and entered once.
    const bool same_folder = current_fd_ >= 0 && keep_folders == entered_with_folders_ &&
                             (!keep_folders || file.path.shares_with(entered_path_));
    if (!same_folder) {
        entered_path_ = file.path;
        entered_with_folders_ = keep_folders;
    }
    if (!same_folder && !enter(keep_folders ? record_folder_pieces(file) : std::vector<std::string>{})) {
        entered_path_.clear();
        out.set_shown(root_text_ + current_text_ + name);
        return false;
    }
    for (int n = 1; n <= max_number; ++n) {
        std::string used = numbered_name(name, n);
        if (out.create_in(current_fd_, used, root_text_ + current_text_ + used)) {
            last_name_ = std::move(used);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

std::string TargetFolder::set_aside()
{
    if (last_name_.empty() || current_fd_ < 0)
        return {};
    const std::string name = std::move(last_name_);
    last_name_.clear();
    struct stat st {};
    if (::fstatat(current_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (st.st_size == 0 && st.st_blocks == 0) {
        ::unlinkat(current_fd_, name.c_str(), 0);
        return {};
    }
    const std::string partial = std::string(cut_bytes(name, 255 - 8)) + ".partial";
    for (int n = 1; n <= max_number; ++n) {
        std::string used = numbered_name(partial, n);
        // The new name must be free: a rename never replaces anything.
        if (::renameat2(current_fd_, name.c_str(), current_fd_, used.c_str(), RENAME_NOREPLACE) == 0)
            return root_text_ + current_text_ + used;
        if (errno != EEXIST)
            break;
    }
    return root_text_ + current_text_ + name;
}

} // namespace fw
