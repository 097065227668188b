// A file a recovery writes: always a new file (nothing that already exists is
// replaced, truncated or followed through a link), written through a large
// buffer, with zero ranges left as holes so a large sparse file costs no more
// to write than its data. It is the sink of a recovery into a file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/data_sink.h"

namespace fw {

class TargetFile final : public DataSink {
public:
    TargetFile() = default;
    ~TargetFile() override;
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    // Creates `path`, which must not exist yet; false with errno set (EEXIST
    // when something, a link included, already has that name).
    bool create(const std::filesystem::path& path);
    // Creates `name` inside the open folder `folder_fd`, which must not exist
    // yet; `shown` is the whole path as logs and reports name it.
    bool create_in(int folder_fd, const std::string& name, std::string shown);

    bool write(const uint8_t* p, size_t n) override;
    uint8_t* room(size_t n) override;
    void unfill(size_t n) override;
    // n zero bytes, as a hole.
    bool zeros(int64_t n) override;
    // Flushes, sets the length (a trailing hole has none of its own) and
    // closes; false with errno set on a failure.
    bool finish() override;
    int64_t position() const { return pos_; }
    int write_error() const override { return write_error_; }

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
};

// Removes the file at `path` when it holds nothing: what a recovery into a
// named file leaves behind when the engine refused before writing.
void remove_if_empty(const std::filesystem::path& path);

// A write error that means the target's file system has no room left: the
// rest of a run cannot be written either.
bool is_out_of_space(int error);

} // namespace fw
