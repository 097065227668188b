// Where a recovery's copy of a file's data goes: a new file on disk
// (TargetFile) or a bounded buffer in memory (MemorySink), for a look at a
// file's first bytes that writes nothing anywhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fw {

class DataSink {
public:
    virtual ~DataSink() = default;

    virtual bool write(const uint8_t* p, size_t n) = 0;
    // Room for n more bytes of data at the end, to be filled by the caller (a
    // reader writes straight into it); nullptr with errno set when the bytes
    // held so far could not be written out.
    virtual uint8_t* room(size_t n) = 0;
    // Gives back the last `n` bytes of room() that were not filled after all.
    virtual void unfill(size_t n) = 0;
    // n zero bytes (a hole, where the sink can keep one).
    virtual bool zeros(int64_t n) = 0;
    // Ends the copy; false with errno set on a failure.
    virtual bool finish() = 0;
    // Whether the sink takes nothing more: a copy ends there, and what it
    // holds by then counts as the whole of what was asked for.
    virtual bool full() const { return false; }
    // errno of the first write that failed, 0 when none did.
    virtual int write_error() const { return 0; }

    // The file as logs name it.
    const std::string& shown() const { return shown_; }
    void set_shown(std::string shown) { shown_ = std::move(shown); }

protected:
    std::string shown_;
};

// Keeps the first `limit` bytes of the data in memory and is full once that
// many have come; everything past the limit is dropped. Nothing is written
// to disk.
class MemorySink final : public DataSink {
public:
    explicit MemorySink(size_t limit, std::string shown = {});

    bool write(const uint8_t* p, size_t n) override;
    uint8_t* room(size_t n) override;
    void unfill(size_t n) override;
    bool zeros(int64_t n) override;
    bool finish() override;
    bool full() const override { return pos_ >= limit_; }

    // The bytes kept, at most `limit` of them once finished.
    std::vector<uint8_t>& bytes() { return buf_; }
    // How many bytes of data came, the dropped ones included.
    uint64_t received() const { return pos_; }

private:
    size_t limit_;
    uint64_t pos_ = 0;
    std::vector<uint8_t> buf_;
};

} // namespace fw
