// The records every engine and window shares: found files, drives and the
// per-drive folder cache, and the found set that holds them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <climits>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/free_space.h"
#include "volume/source.h"

namespace fw {

// Grade codes below 0; 0..100 is the share of the file's clusters still free.
inline constexpr int8_t grade_error = -1;
inline constexpr int8_t grade_compressed = -2;
inline constexpr int8_t grade_encrypted = -3;

// Key of the root directory in both engines; the FAT root's own parent is 4.
inline constexpr int32_t root_folder_key = 5;
// Key of the folder "Carved" that files found by their content are listed in.
inline constexpr int32_t carved_folder_key = INT32_MIN;

// Files found by their content (carved) have no entry on their volume: their
// record number is the number of the cluster (the sector, on a source
// without a file system) they begin on, with this bit set.
inline constexpr uint64_t carved_record_flag = uint64_t{1} << 63;

// The root of a drive as paths and messages name it: 'c' gives "C:\".
std::string drive_root_text(char letter);

// Cuts a UTF-8 text to at most `max_chars` characters, never inside a sequence.
std::string cut_chars(std::string_view text, size_t max_chars);

// Stands in a record path for the outer folders it lost: "C:\…\x\y\".
inline constexpr std::string_view path_cut_mark = "\xE2\x80\xA6";
// The longest a record path may be, in characters.
inline constexpr size_t record_path_max = 255;

// Builds a record path from a drive root ("C:\") and folder names given
// innermost first: the root, then the names from the outermost down, each
// followed by a backslash. When it would pass `max_chars` characters, or the
// names do not reach up to the root (`outer_missing`), it keeps the root and
// as many of the innermost names as fit, with path_cut_mark between them, so
// that files of different deep folders never share one cut path. An
// innermost name too long even alone keeps its beginning.
std::string record_path(std::string_view root, const std::vector<std::string>& inner_first, bool outer_missing,
                        size_t max_chars = record_path_max);
// Cuts a finished record path to at most `max_chars` characters the same way;
// a text that is no "X:\..." path is cut at its end like any text.
std::string cut_record_path(std::string_view path, size_t max_chars = record_path_max);

// The file systems that have an engine. A name gets its kind once, when it
// is given; everything that routes work to an engine goes by the kind.
enum class FileSystemKind : uint8_t { unknown, fat, ntfs, exfat };

// The kind a file-system name stands for: "FAT" and "FAT32" (and "FAT12",
// "FAT16") are FAT, "NTFS" is NTFS, "exFAT" is exFAT; anything else has no
// engine.
FileSystemKind file_system_kind(std::string_view fs_name);

// A file-system name of at most five characters ("FAT", "FAT32", "NTFS",
// "exFAT"),
// kept inline with its kind: a scan may hold a million records that each
// carry one.
class FsName {
public:
    FsName() = default;
    FsName(std::string_view s) { assign(s); }
    FsName(const char* s) { assign(s); }
    FsName(const std::string& s) { assign(s); }
    FsName& operator=(std::string_view s)
    {
        assign(s);
        return *this;
    }
    FsName& operator=(const char* s) { return *this = std::string_view(s); }
    FsName& operator=(const std::string& s) { return *this = std::string_view(s); }
    std::string_view view() const { return {text_, len_}; }
    operator std::string_view() const { return view(); }
    operator std::string() const { return std::string(view()); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return len_ == 0; }
    size_t size() const { return len_; }
    FileSystemKind kind() const { return kind_; }
    friend bool operator==(const FsName& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const FsName& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const FsName& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const FsName& a, const FsName& b) { return a.view() == b.view(); }

private:
    void assign(std::string_view s)
    {
        len_ = static_cast<uint8_t>(s.size() < sizeof text_ ? s.size() : sizeof text_);
        for (uint8_t i = 0; i < len_; ++i)
            text_[i] = s[i];
        kind_ = file_system_kind(s);
    }
    char text_[5] = {};
    uint8_t len_ = 0;
    FileSystemKind kind_ = FileSystemKind::unknown;
};

// An immutable text that records share instead of each holding a copy: the
// files of one folder all point at one folder path. Copying one copies a
// handle; assigning a new text never changes what other records see.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string s) { assign(std::move(s)); }
    SharedText(std::string_view s) { assign(std::string(s)); }
    SharedText(const char* s) { assign(std::string(s)); }
    SharedText& operator=(std::string s)
    {
        assign(std::move(s));
        return *this;
    }
    SharedText& operator=(std::string_view s) { return *this = std::string(s); }
    SharedText& operator=(const char* s) { return *this = std::string(s); }

    const std::string& str() const { return text_ ? *text_ : empty_text(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    const char* c_str() const { return str().c_str(); }
    size_t size() const { return text_ ? text_->size() : 0; }
    bool empty() const { return size() == 0; }
    void clear() { text_.reset(); }
    // Whether two handles share one text (for tests and statistics).
    bool shares_with(const SharedText& other) const { return text_ && text_ == other.text_; }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& os, const SharedText& t) { return os << t.str(); }

private:
    static const std::string& empty_text();
    void assign(std::string s)
    {
        if (s.empty())
            text_.reset();
        else
            text_ = std::make_shared<const std::string>(std::move(s));
    }
    std::shared_ptr<const std::string> text_;
};

// One deleted file. The fields are ordered to leave no padding, as a scan of
// a large volume holds hundreds of thousands of them.
struct FoundFile {
    int64_t size = 0;
    double created = 0;           // days since 1899-12-30
    double modified = 0;
    int64_t entry_cluster = 0;
    // The file's place on its volume, the number in its id ("c:65"):
    // NTFS: its MFT record; FAT: the byte offset of its 8.3 entry divided by
    // 32. Either stays the same from scan to scan.
    uint64_t record_no = 0;
    std::string name;             // empty: removed from the list by a wipe
    SharedText path;              // "C:\a\b\" with trailing backslash, shared by a folder's files
    int32_t drive_index = 0;
    int32_t scan_order = 0;       // found_count when the record was appended
    uint32_t first_cluster = 0;   // FAT only
    uint32_t parent_key = 0;
    uint32_t entry_offset = 0;
    uint16_t type_group = 0;
    FsName fs_name;               // "FAT", "FAT32", "NTFS" or "exFAT"
    char drive_letter = 'c';
    int8_t grade = 0;
    uint8_t checked = 0;
};
static_assert(sizeof(void*) != 8 || sizeof(FoundFile) <= 120, "a scan may hold a million records");

// A carved file's data begins at byte `entry_cluster` of its volume and, when
// it lies in one piece, runs on for `size` bytes; the pieces of one that does
// not are kept with its drive (DriveInfo::carved_pieces).
inline bool is_carved(const FoundFile& f) { return (f.record_no & carved_record_flag) != 0; }

// The found files, held in blocks of 5000 records that never move: the list
// grows a block at a time without copying what it already holds, so a large
// scan never needs its records twice over while it grows.
class FoundFileList {
public:
    static constexpr size_t block_size = 5000;

    FoundFile& operator[](size_t i) { return blocks_[i / block_size][i % block_size]; }
    const FoundFile& operator[](size_t i) const { return blocks_[i / block_size][i % block_size]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return blocks_.size() * block_size; }
    FoundFile& back() { return (*this)[size_ - 1]; }
    // Makes room for n records, a whole block at a time.
    void reserve(size_t n)
    {
        while (capacity() < n) {
            blocks_.emplace_back();
            blocks_.back().reserve(block_size);
        }
    }
    void push_back(FoundFile file)
    {
        reserve(size_ + 1);
        blocks_[size_ / block_size].push_back(std::move(file));
        ++size_;
    }
    void clear()
    {
        blocks_.clear();
        size_ = 0;
    }
    // Blocks are released by clear(); nothing else is kept spare.
    void shrink_to_fit() { blocks_.shrink_to_fit(); }

    template <typename List, typename Item>
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FoundFile;
        using difference_type = std::ptrdiff_t;
        using pointer = Item*;
        using reference = Item&;
        Iter() = default;
        Iter(List* list, size_t i) : list_(list), i_(i) {}
        Item& operator*() const { return (*list_)[i_]; }
        Item* operator->() const { return &(*list_)[i_]; }
        Iter& operator++()
        {
            ++i_;
            return *this;
        }
        Iter operator++(int)
        {
            Iter old = *this;
            ++i_;
            return old;
        }
        bool operator==(const Iter& o) const { return i_ == o.i_; }
        size_t index() const { return i_; }

    private:
        List* list_ = nullptr;
        size_t i_ = 0;
    };
    using iterator = Iter<FoundFileList, FoundFile>;
    using const_iterator = Iter<const FoundFileList, const FoundFile>;
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    std::vector<std::vector<FoundFile>> blocks_;
    size_t size_ = 0;
};

// What makes a volume the same volume from one drive list to the next: its
// source (path, byte offset, length) and the identity of the file or device
// node behind the path when the drive was listed, so an image file replaced
// by another under the same name is a different volume. Letters and places
// in the list are not part of it: they are handed out afresh by each listing.
struct VolumeIdentity {
    std::string path;
    int64_t offset = 0;
    int64_t length = 0;
    uint64_t device = 0;   // st_dev and st_ino of `path`; 0 when not known
    uint64_t inode = 0;
    friend bool operator==(const VolumeIdentity&, const VolumeIdentity&) = default;
};

struct FolderEntry {
    int32_t key = 0;
    std::string fs_name;
    char drive_letter = 'c';
    int32_t first_cluster = 0;    // the FAT scan's directory list only
    int32_t parent_key = 0;
    std::string name;
    bool deleted = false;
};

struct DriveInfo {
    char letter = 'c';
    double size_mb = 0;
    bool selected = false;
    FsName fs_name;               // "FAT32", "FAT", "NTFS", "exFAT" or empty; its kind picks the engine
    int32_t cluster_size = 0;
    int64_t total_bytes = 0;
    int64_t free_bytes = 0;
    int32_t folder_count = 0;
    std::vector<FolderEntry> folders;

    // Where the volume lives on this machine.
    VolumeSource source;
    uint64_t source_device = 0;   // st_dev and st_ino of source.path when listed
    uint64_t source_inode = 0;
    std::string description;      // what the user sees: path, and partition number if any
    std::string fs_type;          // file system as shown: "FAT12", "FAT16", "FAT32", "NTFS", "exFAT", else as probed
    std::string mount_point;      // empty when not mounted
    bool mounted_rw = false;

    // key -> index of the first entry with that key, so find_folder keeps its
    // first-wins rule without a linear search.
    std::unordered_map<int32_t, int32_t> folder_index;

    // The pieces of the carved files of the last scan that lie in more than
    // one, by record number: byte runs of the volume, in the file's order.
    std::unordered_map<uint64_t, std::vector<ByteRun>> carved_pieces;
};

// What a scan found: the drives it went over, each with the folder cache of
// its last scan, and the deleted files found on them. The model shows it; a
// run fills or reads it and touches nothing else.
struct FoundSet {
    std::vector<DriveInfo> drives;
    FoundFileList files;
    int32_t found_count = 0;
    int32_t removed_count = 0;   // records a wipe took out of the list
    // The volumes the records' drive indexes stood for, kept when the drive
    // list is replaced under the records (keep_record_volumes); empty while
    // the list is still the one they were found with.
    std::vector<VolumeIdentity> record_volumes;
};

VolumeIdentity volume_identity(const DriveInfo& drive);
// Called before found.drives is replaced while records remain: notes which
// volume each drive index stood for, so the records keep finding their own.
void keep_record_volumes(FoundSet& found);

// What an engine says about a record whose volume has left the drive list.
inline constexpr std::string_view volume_gone_text =
    "the volume this file was found on is no longer in the drive list";

// Appends a found file (growing the list in blocks of 5000) and returns it.
FoundFile& append_found_file(FoundSet& found, FoundFile file);
// Empties the result: found files, counts and every folder cache.
void clear_found_files(FoundSet& found);
// Takes a wiped record out of the list: it keeps its place, without a name.
void remove_found_file(FoundSet& found, FoundFile& file);

void add_folder(DriveInfo& drive, int32_t key, std::string_view name, int32_t parent_key, bool deleted);
struct FolderLookup {
    bool found = false;
    std::string name;
    int32_t parent_key = 0;
};
FolderLookup find_folder(const DriveInfo& drive, int32_t key);
// Empties one drive's folder cache.
void clear_folder_cache(DriveInfo& drive);
// Rebuilds the key index after the cache was reordered.
void reindex_folder_cache(DriveInfo& drive);

// The drive a record belongs to, found by its volume's identity: after the
// drive list was replaced, the drive (at whatever place and letter) that
// holds the same volume; nullptr when that volume is no longer listed or,
// with the list it was found with, when the index is stale.
DriveInfo* drive_of(FoundSet& found, const FoundFile& file);
const DriveInfo* drive_of(const FoundSet& found, const FoundFile& file);

} // namespace fw
