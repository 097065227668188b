// A file a recovery writes: always a new file (nothing that already exists is
// replaced, truncated or followed through a link), written through a large
// buffer, with zero ranges left as holes so a large sparse file costs no more
// to write than its data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fw {

class TargetFile {
public:
    TargetFile() = default;
    ~TargetFile();
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Creates `path`, which must not exist yet; false with errno set (EEXIST
    // when something, a link included, already has that name).
    bool create(const std::filesystem::path& path);
    // Creates `name` inside the open folder `folder_fd`, which must not exist
    // yet; `shown` is the whole path as logs and reports name it.
    bool create_in(int folder_fd, const std::string& name, std::string shown);

    bool write(const uint8_t* p, size_t n);
    // Room for n more bytes of data at the end of the file, to be filled by
    // the caller (a reader writes straight into it); nullptr with errno set
    // when the bytes held so far could not be written out.
    uint8_t* room(size_t n);
    // Gives back the last `n` bytes of room() that were not filled after all.
    void unfill(size_t n);
    // n zero bytes, as a hole.
    bool zeros(int64_t n);
    // Flushes, sets the length (a trailing hole has none of its own) and
    // closes; false with errno set on a failure.
    bool finish();
    int64_t position() const { return pos_; }
    // The path as logs name it.
    const std::string& shown() const { return shown_; }
    void set_shown(std::string shown) { shown_ = std::move(shown); }
    // errno of the first write that failed, 0 when none did.
    int write_error() const { return write_error_; }

private:
    static constexpr size_t capacity = 1 << 20;
    bool put(const uint8_t* p, size_t n);
    bool flush();
    bool failed(int error);

    int fd_ = -1;
    std::vector<uint8_t> buf_;
    int64_t pos_ = 0;
    bool ends_in_hole_ = false;   // the length must then be set at the end
    int write_error_ = 0;
    std::string shown_;
};

// Removes the file at `path` when it holds nothing: what a recovery into a
// named file leaves behind when the engine refused before writing.
void remove_if_empty(const std::filesystem::path& path);

// A write error that means the target's file system has no room left: the
// rest of a run cannot be written either.
bool is_out_of_space(int error);

} // namespace fw
