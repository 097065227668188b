// A file a recovery writes: created anew (a link planted at its place is not
// followed), written through a large buffer, with zero ranges left as holes
// so a large sparse file costs no more to write than its data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace fw {

class TargetFile {
public:
    // Creates or empties the file; false with errno set when it cannot.
    bool create(const std::filesystem::path& path);
    ~TargetFile();
    TargetFile() = default;
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    bool write(const uint8_t* p, size_t n);
    // n zero bytes, as a hole.
    bool zeros(int64_t n);
    // Flushes, sets the length (a trailing hole has none of its own) and
    // closes; false with errno set on a failure.
    bool finish();
    int64_t position() const { return pos_; }

private:
    static constexpr size_t capacity = 1 << 20;
    bool put(const uint8_t* p, size_t n);
    bool flush();

    int fd_ = -1;
    std::vector<uint8_t> buf_;
    int64_t pos_ = 0;
    bool ends_in_hole_ = false;   // the length must then be set at the end
};

} // namespace fw
