// Carving: recognising a file in free space by its own content. Each format
// has a signature test, cheap enough to run at every cluster of a volume,
// and an end rule that walks the file's own structure (markers, chunks,
// boxes, records) to where it ends, checking what the format lets it check
// on the way. No format ends at a fixed size alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace fw::carve {

// The bytes of a candidate file, as the carving sees them: offsets count
// from the file's first byte. What lies behind may be a run of a volume's
// free clusters, pieces put together by a fragment search, or a buffer in a
// test.
class CarveBytes {
public:
    virtual ~CarveBytes() = default;
    // Copies up to out.size() bytes from `offset` into `out` and returns how
    // many there were: fewer only at the end of the area (limit()), or when
    // the source cannot be read there.
    virtual size_t read(uint64_t offset, std::span<uint8_t> out) = 0;
    // The most bytes a file that begins here can have.
    virtual uint64_t limit() const = 0;
};

// CarveBytes over memory (tests, fuzzing, a buffer already read).
class MemoryBytes : public CarveBytes {
public:
    explicit MemoryBytes(std::span<const uint8_t> data) : data_(data) {}
    size_t read(uint64_t offset, std::span<uint8_t> out) override;
    uint64_t limit() const override { return data_.size(); }

private:
    std::span<const uint8_t> data_;
};

// Sequential reading of CarveBytes through a buffer of its own, for rules
// that look at every byte (a JPEG's entropy-coded data, an MP3's frames) or
// hop forward from header to header. Reads past the end give nothing; the
// cursor then reports `at_end()`.
class ByteCursor {
public:
    explicit ByteCursor(CarveBytes& bytes, size_t buffer_size = 256 * 1024);

    uint64_t offset() const { return offset_; }
    bool at_end() const { return offset_ >= bytes_.limit(); }
    // Moves to an absolute offset (forward or back).
    void seek(uint64_t offset) { offset_ = offset; }
    void skip(uint64_t n) { offset_ += n; }

    // The next byte, moving past it; nothing at the end.
    std::optional<uint8_t> next();
    // The byte at the cursor without moving; nothing at the end.
    std::optional<uint8_t> peek();
    // Copies exactly out.size() bytes and moves past them; false (and the
    // cursor unmoved) when fewer are left.
    bool take(std::span<uint8_t> out);

private:
    bool fill(uint64_t at);

    CarveBytes& bytes_;
    std::vector<uint8_t> buffer_;
    uint64_t buffer_start_ = 0;
    size_t buffer_len_ = 0;
    uint64_t offset_ = 0;
};

// How far a carved file could be checked.
enum class CarveState : uint8_t {
    whole,     // its end was found, and every check on the way held
    damaged,   // its end was found, but a check failed on the way (a CRC, a
               // decode, a directory that does not match its entries)
    cut,       // its end was not found within limit() or the format's own
               // bounds; `length` is the part that held together
};

struct CarveResult {
    uint64_t length = 0;          // bytes of the file from its first byte
    CarveState state = CarveState::whole;
    // For damaged or cut files: the first offset at which the data was seen
    // to go wrong (a decode error, a chunk that is not one). A fragment
    // search looks for the rest of the file from the cluster holding it.
    uint64_t bad_offset = 0;
    // A date the file itself holds (a photo's EXIF date taken, a PDF's or
    // an Office document's creation date), as days since 1899-12-30 in the
    // time it is written in; 0 when it holds none.
    double date = 0;
    // The extension to name it with, without the dot: "jpg", "cr2", "docx".
    std::string_view extension;
    // For a file cut because a header of its structure was not where it had
    // to be: the offset it had to be at, the bytes it begins with, and the
    // offset before which the file held together (the header before it).
    // The piece the file was cut at ended between the two; a fragment
    // search tries where the next piece begins by whether it puts those
    // bytes at that offset.
    uint64_t expected_at = 0;
    uint64_t sound_to = 0;
    std::string_view expected;
};

// The most bytes a signature test is given: the first sector of a cluster.
inline constexpr size_t head_bytes = 512;

struct CarveFormat {
    std::string_view name;        // "JPEG", "PNG", ...
    // Whether the first bytes of a cluster (up to head_bytes, fewer at the
    // end of the area) look like the start of such a file.
    bool (*begins)(std::span<const uint8_t> head);
    // The file's length and state from its structure; nothing when, looked
    // at closer, this is no such file (nothing is then listed).
    std::optional<CarveResult> (*carve)(CarveBytes& bytes);
    // For formats whose check breaks soon after the first byte that is not
    // the file's (a decode that stops), so that a file in pieces can be put
    // together by trying where its next piece begins: whether a block of
    // bytes (a cluster) cannot be a part of such a file's body, as zeros or
    // another kind of data cannot. Null: no search for pieces.
    bool (*foreign)(std::span<const uint8_t> block) = nullptr;
    // Whether a stretch from the middle of such a file reads as a file of
    // its own (any frame of a song begins a run of frames): inside a file
    // that was not found whole, such stretches are the file's rest.
    bool parts_begin_files = false;
    // Whether the rule leaves the body of a file unchecked (a movie's media
    // data): a piece of such a file is then only taken to end where a file
    // found whole begins, as the file system that wrote them left them;
    // anywhere else its end could not be told.
    bool body_unchecked = false;
};

// Every format the carving knows, in the order their signatures are tried.
std::span<const CarveFormat> carve_formats();

} // namespace fw::carve
