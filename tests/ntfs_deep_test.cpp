// Files of NTFS folders whose MFT records were taken by other files: the
// sequence numbers that tell a reused record from the folder a file names,
// and the deep search that reads index blocks for such folders' names. On
// byte-built volumes for the rules and for damage, and on volumes made by
// mkntfs and ntfs-3g with The Sleuth Kit as the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "engine/ntfs/ntfs_engine.h"
#include "support/engine_state.h"
#include "support/ntfs_image.h"
#include "support/test_host.h"
#include "support/tools.h"

using namespace fw;
using fw::test::NonResidentShape;
using fw::test::nonresident_attr;
using fw::test::NtfsImage;
using fw::test::put16;
using fw::test::put32;
using fw::test::put64;
using fw::test::resident_attr;
namespace fs = std::filesystem;

namespace {

// 2026-01-02 03:04:05 UTC as a FILETIME.
constexpr int64_t a_time = (int64_t{1767323045} + 11644473600LL) * 10000000LL;

// One entry of a folder index: the folder (record, seq) named `name` inside
// the folder (parent, parent_seq).
struct IndexEntry {
    uint32_t record;
    uint16_t seq;
    uint32_t parent;
    uint16_t parent_seq;
    std::u16string name;
};

std::vector<uint8_t> entry_bytes(const IndexEntry& e)
{
    std::vector<uint8_t> key = fw::test::file_name_value(e.parent, e.name, 1, e.parent_seq);
    for (size_t at = 8; at < 40; at += 8)
        put64(key, at, static_cast<uint64_t>(a_time));
    put32(key, 56, 0x10000000);   // a folder
    std::vector<uint8_t> b((16 + key.size() + 7) / 8 * 8, 0);
    put64(b, 0, e.record | (static_cast<uint64_t>(e.seq) << 48));
    put16(b, 8, static_cast<uint16_t>(b.size()));
    put16(b, 10, static_cast<uint16_t>(key.size()));
    std::copy(key.begin(), key.end(), b.begin() + 16);
    return b;
}

// Where the entries of an index block begin, and the first of them.
constexpr size_t first_entry = 64;

// An index block as a folder index leaves it: `used` entries and the end
// mark, then `stale` entries in the slack behind them; the update sequence
// applied as on the volume.
std::vector<uint8_t> index_block(size_t size, const std::vector<IndexEntry>& used,
                                 const std::vector<IndexEntry>& stale)
{
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), "INDX", 4);
    const size_t count = size / 512 + 1;
    put16(b, 4, 40);
    put16(b, 6, static_cast<uint16_t>(count));
    put32(b, 24, static_cast<uint32_t>(first_entry - 24));
    size_t p = first_entry;
    for (const IndexEntry& e : used) {
        auto bytes = entry_bytes(e);
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(p));
        p += bytes.size();
    }
    put16(b, p + 8, 16);
    put16(b, p + 12, 2);   // the end mark
    p += 16;
    put32(b, 28, static_cast<uint32_t>(p - 24));
    put32(b, 32, static_cast<uint32_t>(size - 24));
    for (const IndexEntry& e : stale) {
        auto bytes = entry_bytes(e);
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(p));
        p += bytes.size();
    }
    const uint16_t check = 0x0042;
    put16(b, 40, check);
    for (size_t i = 1; i < count; ++i) {
        b[40 + 2 * i] = b[512 * i - 2];
        b[40 + 2 * i + 1] = b[512 * i - 1];
        put16(b, 512 * i - 2, check);
    }
    return b;
}

// A byte-built volume (index blocks of 1 KiB) and its scans.
class ByteVolume {
public:
    explicit ByteVolume(int64_t cluster_size = 4096, int mft_records = 64)
        : img(cluster_size, 2048 * 4096 / cluster_size, mft_records)
    {
    }

    // A deleted file `name` whose $FILE_NAME names the folder (parent, seq).
    void deleted_file(int n, const std::u16string& name, uint32_t parent, uint16_t seq)
    {
        auto& r = img.add_file(n, name, parent, resident_attr(0x80, {'x'}));
        r.attrs[1] = resident_attr(0x30, fw::test::file_name_value(parent, name, 1, seq));
    }
    fw::test::NtfsRecord& folder(int n, const std::u16string& name, uint32_t parent, uint16_t seq, bool live)
    {
        auto& r = img.add_dir(n, name, parent, !live);
        r.sequence = seq;
        return r;
    }
    // Free clusters for a block, and where in them it goes: in the second
    // half of a cluster larger than a block, or over two clusters of 512.
    int64_t free_block_offset()
    {
        const int64_t cs = img.cluster_size();
        const int64_t lcn = img.allocate(cs >= 2048 ? 1 : 2, false);
        return lcn * cs + (cs >= 2048 ? cs / 2 : 0);
    }

    void build() { img.build(); }
    void put(int64_t offset, const std::vector<uint8_t>& bytes) { img.put_bytes(offset, bytes); }

    // The deleted files by name, from a scan with or without deep search.
    std::map<std::string, FoundFile> scan(bool deep)
    {
        img.write(dir / "ntfs.img");
        app.found.drives.clear();
        clear_found_files(app.found);
        DriveInfo d;
        d.letter = 'c';
        d.fs_name = "NTFS";
        d.selected = true;
        d.source.path = (dir / "ntfs.img").string();
        app.found.drives.push_back(d);
        app.run.current_drive = 0;
        app.run.deep_search = deep;
        host.lines.clear();
        EXPECT_EQ(scan_ntfs(app, host), 1);
        std::map<std::string, FoundFile> by_name;
        for (const FoundFile& f : app.found.files)
            by_name[f.name] = f;
        return by_name;
    }
    const FolderEntry* folder_entry(int32_t key) const
    {
        for (const FolderEntry& e : app.found.drives[0].folders)
            if (e.key == key)
                return &e;
        return nullptr;
    }

    NtfsImage img;
    fw::test::TempDir dir;
    fw::test::EngineState app;
    fw::test::TestHost host;
};

} // namespace

// A file names its folder by record and sequence number. Freeing a record
// advances its sequence number and reusing it keeps it, so a free record
// still holds the folder of the number before its own; a record in use
// holds only that of its own.
TEST(NtfsReusedFolders, SequenceNumbersTellWhetherTheRecordStillHoldsTheFolder)
{
    struct Case {
        const char* what;
        uint16_t ref;
        uint16_t now;
        bool live;
        bool folder;
        bool holds;
    };
    const Case cases[] = {
        {"a live folder, the same number", 4, 4, true, true, true},
        {"a live folder made in the freed record", 4, 5, true, true, false},
        {"a deleted folder, freed once", 4, 5, false, true, true},
        {"a deleted folder whose number was not advanced", 4, 4, false, true, true},
        {"reused and freed again", 4, 6, false, true, false},
        {"the number wraps from 0xFFFF to 1", 0xFFFF, 1, false, true, true},
        {"a reference that asks for no check", 0, 9, true, true, true},
        {"an older number than the record's own", 5, 4, false, true, false},
        {"a file made in the freed record", 4, 5, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteVolume v;
        v.folder(30, u"Docs", 5, 1, true);
        if (c.folder)
            v.folder(31, u"Old", 30, c.now, c.live);
        else
            v.img.add_file(31, u"usurper.txt", 30, resident_attr(0x80, {'u'}), !c.live).sequence = c.now;
        v.deleted_file(40, u"kept.txt", 31, c.ref);
        v.build();
        for (bool deep : {false, true}) {
            auto files = v.scan(deep);
            ASSERT_TRUE(files.count("kept.txt")) << v.host.all();
            const FoundFile& f = files["kept.txt"];
            if (c.holds) {
                EXPECT_EQ(f.path, "C:\\Docs\\Old\\");
                EXPECT_EQ(f.parent_key, 31u);
            } else {
                EXPECT_EQ(f.path, "C:\\Deleted 31\\");
                const FolderEntry* e = v.folder_entry(static_cast<int32_t>(f.parent_key));
                ASSERT_TRUE(e);
                EXPECT_EQ(e->name, "Deleted 31");
                EXPECT_EQ(e->parent_key, root_folder_key);
                EXPECT_TRUE(e->deleted);
            }
        }
    }
}

// The folder now in a reused record and the deleted folder that had it are
// two folders of the cache: files of either, in whichever order they are
// met, keep to their own.
TEST(NtfsReusedFolders, TheLiveFolderAndTheLostOneKeepApartInTheFolderCache)
{
    for (bool lost_first : {true, false}) {
        SCOPED_TRACE(lost_first ? "the lost folder's file first" : "the live folder's file first");
        ByteVolume v;
        v.folder(31, u"Newer", 5, 5, true);
        v.deleted_file(lost_first ? 40 : 41, u"old.txt", 31, 4);
        v.deleted_file(lost_first ? 41 : 40, u"new.txt", 31, 5);
        v.build();
        auto files = v.scan(false);
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files["new.txt"].path, "C:\\Newer\\");
        EXPECT_EQ(files["new.txt"].parent_key, 31u);
        EXPECT_EQ(files["old.txt"].path, "C:\\Deleted 31\\");
        EXPECT_NE(files["old.txt"].parent_key, 31u);
        ASSERT_TRUE(v.folder_entry(31));
        EXPECT_EQ(v.folder_entry(31)->name, "Newer");
        ASSERT_TRUE(v.folder_entry(static_cast<int32_t>(files["old.txt"].parent_key)));
        EXPECT_EQ(v.folder_entry(static_cast<int32_t>(files["old.txt"].parent_key))->name, "Deleted 31");
    }
}

// Index blocks in free space name folders whose records were reused, and
// the folders above them, found the same way, up to a live folder.
TEST(NtfsDeepSearch, IndexBlocksInFreeSpaceNameFoldersWhoseRecordsWereReused)
{
    for (int64_t cs : {512, 4096}) {
        SCOPED_TRACE("clusters of " + std::to_string(cs));
        ByteVolume v(cs);
        v.folder(30, u"Docs", 5, 1, true);
        v.folder(31, u"Newer", 5, 5, true);                                        // was (31, 4) "Reports"
        v.img.add_file(32, u"x.bin", 5, resident_attr(0x80, {'x'}), false).sequence = 8;   // was (32, 7) "Q1"
        v.folder(33, u"Fresh", 5, 3, true);                                        // was (33, 2), named nowhere
        v.deleted_file(40, u"q.txt", 31, 4);
        v.deleted_file(41, u"r.txt", 32, 7);
        v.deleted_file(42, u"n.txt", 31, 5);
        v.deleted_file(43, u"s.txt", 34, 6);
        v.folder(34, u"Inner", 5, 6, false).attrs[1] =
            resident_attr(0x30, fw::test::file_name_value(33, u"Inner", 1, 2));   // a deleted folder in (33, 2)
        const int64_t at = v.free_block_offset();
        v.build();
        v.put(at, index_block(1024, {{31, 4, 30, 1, u"Reports"}}, {{32, 7, 31, 4, u"Q1"}}));

        auto plain = v.scan(false);
        EXPECT_EQ(plain["q.txt"].path, "C:\\Deleted 31\\");
        EXPECT_EQ(plain["r.txt"].path, "C:\\Deleted 32\\");
        EXPECT_EQ(plain["s.txt"].path, "C:\\Deleted 33\\Inner\\");
        EXPECT_FALSE(v.host.logged("index blocks"));

        auto deep = v.scan(true);
        EXPECT_EQ(deep["q.txt"].path, "C:\\Docs\\Reports\\") << v.host.all();
        EXPECT_EQ(deep["r.txt"].path, "C:\\Docs\\Reports\\Q1\\");
        EXPECT_EQ(deep["n.txt"].path, "C:\\Newer\\");
        EXPECT_EQ(deep["s.txt"].path, "C:\\Deleted 33\\Inner\\");
        EXPECT_EQ(deep["n.txt"].parent_key, 31u);
        const FolderEntry* reports = v.folder_entry(static_cast<int32_t>(deep["q.txt"].parent_key));
        ASSERT_TRUE(reports);
        EXPECT_EQ(reports->name, "Reports");
        EXPECT_EQ(reports->parent_key, 30);
        EXPECT_TRUE(reports->deleted);
        EXPECT_TRUE(v.host.logged("index blocks gave the names of 2 folders")) << v.host.all();
    }
}

// Index entries left in the slack of a live folder's index block count when
// they name that folder as their parent; a block in clusters that are in use
// but belong to no folder index is never read.
TEST(NtfsDeepSearch, TheSlackOfALiveFoldersIndexAndNothingElseInUse)
{
    ByteVolume v;
    v.folder(31, u"Newer", 5, 5, true);
    v.folder(32, u"Other", 5, 8, true);
    v.folder(35, u"Stray", 5, 9, true);
    v.deleted_file(40, u"q.txt", 31, 4);
    v.deleted_file(41, u"r.txt", 32, 7);
    v.deleted_file(42, u"t.txt", 35, 2);
    const int64_t index_lcn = v.img.allocate(1);
    NonResidentShape s;
    s.type = 0xA0;
    s.name = u"$I30";
    s.runs = {{1, index_lcn}};
    auto& docs = v.folder(30, u"Docs", 5, 1, true);
    docs.attrs.push_back(nonresident_attr(s, v.img.cluster_size()));
    const int64_t used_lcn = v.img.allocate(1);   // in use, in no index
    v.build();
    // The used part names a live folder; the slack a lost one of Docs, and
    // one whose parent is some other folder, which this block cannot hold.
    v.put(index_lcn * 4096, index_block(1024, {{36, 1, 30, 1, u"Live"}},
                                        {{31, 4, 30, 1, u"Reports"}, {32, 7, 33, 1, u"Elsewhere"}}));
    v.put(used_lcn * 4096, index_block(1024, {{35, 2, 5, 5, u"InUse"}}, {}));
    auto deep = v.scan(true);
    EXPECT_EQ(deep["q.txt"].path, "C:\\Docs\\Reports\\");
    EXPECT_EQ(deep["r.txt"].path, "C:\\Deleted 32\\");
    EXPECT_EQ(deep["t.txt"].path, "C:\\Deleted 35\\");
}

// Damage a real file system never writes: each refused, so the file stays
// under "Deleted" and its folder's record number.
TEST(NtfsDeepSearch, DamagedIndexBlocksAndEntriesAreRefused)
{
    // Offsets inside the block of the first entry and of its key.
    const size_t e = first_entry;
    const size_t key = e + 16;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"a stride that does not end with the check value", [](auto& b) { b[1022] ^= 1; }},
        {"an update sequence of the wrong length", [](auto& b) { put16(b, 6, 2); }},
        {"an update sequence past the entries", [&](auto& b) { put16(b, 4, 64); }},
        {"no INDX signature", [](auto& b) { b[0] = 'F'; }},
        {"a header that is not this block's", [](auto& b) { put32(b, 32, 4096 - 24); }},
        {"a name running past its entry", [&](auto& b) { b[key + 64] = 60; }},
        {"a key longer than its name", [&](auto& b) { put16(b, e + 10, static_cast<uint16_t>(b[e + 10] + 8)); }},
        {"an entry longer than its key", [&](auto& b) { put16(b, e + 8, static_cast<uint16_t>(b[e + 8] + 8)); }},
        {"a NUL in the name", [&](auto& b) { put16(b, key + 66 + 2, 0); }},
        {"a slash in the name", [&](auto& b) { put16(b, key + 66 + 2, '/'); }},
        {"not a folder", [&](auto& b) { put32(b, key + 56, 0x20); }},
        {"no creation time", [&](auto& b) { put64(b, key + 8, 0); }},
        {"a time past 2200", [&](auto& b) { put64(b, key + 16, uint64_t{1} << 62); }},
        {"a record past the MFT", [&](auto& b) { put64(b, e, 1000 | (uint64_t{4} << 48)); }},
        {"a parent past the MFT", [&](auto& b) { put64(b, key, 900 | (uint64_t{1} << 48)); }},
        {"a folder that is its own parent", [&](auto& b) { put64(b, key, 31 | (uint64_t{4} << 48)); }},
        {"an unknown namespace", [&](auto& b) { b[key + 65] = 4; }},
        {"unknown entry flags", [&](auto& b) { put16(b, e + 12, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteVolume v;
        v.folder(30, u"Docs", 5, 1, true);
        v.folder(31, u"Newer", 5, 5, true);
        v.deleted_file(40, u"q.txt", 31, 4);
        const int64_t at = v.free_block_offset();
        v.build();
        auto block = index_block(1024, {{31, 4, 30, 1, u"Reports"}}, {});
        // Damage after the update sequence was applied, as the volume holds it.
        c.damage(block);
        v.put(at, block);
        auto deep = v.scan(true);
        EXPECT_EQ(deep["q.txt"].path, "C:\\Deleted 31\\");
    }
}

// Entries from different times can name each other as parents; neither is
// taken, and the scan ends.
TEST(NtfsDeepSearch, IndexEntriesThatNameEachOtherAsParentsAreLeftUnnamed)
{
    ByteVolume v;
    v.folder(31, u"Newer", 5, 5, true);
    v.folder(32, u"Other", 5, 8, true);
    v.deleted_file(40, u"q.txt", 31, 4);
    v.deleted_file(41, u"r.txt", 32, 7);
    const int64_t at = v.free_block_offset();
    v.build();
    v.put(at, index_block(1024, {{31, 4, 32, 7, u"A"}, {32, 7, 31, 4, u"B"}}, {}));
    auto deep = v.scan(true);
    EXPECT_EQ(deep["q.txt"].path, "C:\\Deleted 31\\");
    EXPECT_EQ(deep["r.txt"].path, "C:\\Deleted 32\\");
}

// Damaged folder records that all claim the same index clusters: the
// index blocks read from live folders' indexes are never more than the
// volume holds.
TEST(NtfsDeepSearch, SharedIndexClustersAreNotReadOverAndOver)
{
    ByteVolume v(4096, 3000);
    v.folder(31, u"Newer", 5, 5, true);
    v.deleted_file(40, u"q.txt", 31, 4);
    const int64_t lcn = v.img.allocate(4);
    NonResidentShape s;
    s.type = 0xA0;
    s.name = u"$I30";
    s.runs = {{4, lcn}};
    for (int n = 100; n < 3000; ++n)
        v.folder(n, u"f" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26)), 5, 1, true)
            .attrs.push_back(nonresident_attr(s, 4096));
    v.build();
    for (int64_t at = lcn * 4096; at < (lcn + 4) * 4096; at += 1024)
        v.put(at, index_block(1024, {}, {}));
    v.scan(true);
    std::smatch m;
    std::string log = v.host.all();
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(in (\d+) index blocks)"))) << log;
    // 2048 clusters of 4 KiB hold 8192 blocks of 1 KiB; 2900 folders of
    // 16 blocks each would be 46400.
    EXPECT_LE(std::stol(m[1]), 8192);
    EXPECT_GT(std::stol(m[1]), 0);
}

// ---- volumes made by mkntfs and ntfs-3g ----

namespace {

bool tools_ready()
{
    return fw::test::is_root() && fs::exists("/dev/fuse") && fw::test::have_program("mkntfs") &&
           fw::test::have_program("ntfs-3g") && fw::test::have_program("fls") && fw::test::have_program("istat");
}

fw::test::TempDir& work_dir()
{
    static fw::test::TempDir dir;
    return dir;
}

// The volume of make_ntfs_reuse_volume.sh in the given mode, built once.
const fs::path& reuse_volume(const std::string& mode)
{
    static std::map<std::string, fs::path> built;
    auto it = built.find(mode);
    if (it != built.end())
        return it->second;
    fs::path img = work_dir() / ("reuse-" + mode + ".img");
    std::string script = std::string(FENNOWICK_SOURCE_DIR) + "/tests/fixtures/make_ntfs_reuse_volume.sh";
    std::string out;
    if (fw::test::run("bash " + fw::test::sh_quote(script) + " " + fw::test::sh_quote(img.string()) + " 64 " +
                          mode + " 2>&1",
                      &out) != 0)
        ADD_FAILURE() << "building the volume failed:\n" << out;
    return built.emplace(mode, img).first->second;
}

std::vector<FoundFile> scan_image(const fs::path& img, bool deep, fw::test::TestHost& host)
{
    fw::test::EngineState app;
    DriveInfo d;
    d.letter = 'c';
    d.fs_name = "NTFS";
    d.selected = true;
    d.source.path = img.string();
    app.found.drives = {d};
    app.run.deep_search = deep;
    EXPECT_EQ(scan_ntfs(app, host), 1) << host.all();
    return {app.found.files.begin(), app.found.files.end()};
}

// Deleted regular files as fls lists them: record number and path.
std::map<uint32_t, std::string> fls_deleted(const fs::path& img)
{
    std::string out;
    fw::test::run("fls -r -d -p " + fw::test::sh_quote(img.string()), &out);
    std::map<uint32_t, std::string> files;
    std::istringstream in(out);
    std::string line;
    std::regex row(R"(^[-r]/r \* (\d+)[^:]*:\t(.*)$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, row) || line.find("(realloc)") != std::string::npos)
            continue;
        std::string path = m[2];
        if (path.find(':') != std::string::npos || path.find("OrphanFile-") != std::string::npos ||
            (path.rfind("$", 0) == 0 && path.rfind("$OrphanFiles/", 0) != 0))
            continue;
        files[static_cast<uint32_t>(std::stoul(m[1]))] = path;
    }
    return files;
}

// What istat shows of a record: its sequence number, whether it is in use,
// and the parent reference of its first $FILE_NAME.
struct Istat {
    int seq = -1;
    bool allocated = false;
    long parent = -1;
    int parent_seq = -1;
};
Istat istat(const fs::path& img, uint32_t record)
{
    std::string out;
    fw::test::run("istat " + fw::test::sh_quote(img.string()) + " " + std::to_string(record), &out);
    Istat s;
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(Entry: \d+\s+Sequence: (\d+))")))
        s.seq = std::stoi(m[1]);
    s.allocated = out.find("Not Allocated") == std::string::npos && out.find("Allocated") != std::string::npos;
    if (std::regex_search(out, m, std::regex(R"(Parent MFT Entry: (\d+)\s+Sequence: (\d+))"))) {
        s.parent = std::stol(m[1]);
        s.parent_seq = std::stoi(m[2]);
    }
    return s;
}

std::string relative(const FoundFile& f)
{
    std::string rel = f.path.size() > 3 ? f.path.str().substr(3) : "";
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return rel + f.name;
}

} // namespace

// Folders deleted with their files, whose records new folders took: The
// Sleuth Kit lists those files as orphans and shows that their folders'
// records now hold something else. They are listed under "Deleted" and the
// record number, never in the new folder; a deep search gives many of them
// their real folder, and never a wrong one. Files The Sleuth Kit places in
// a folder are in the same folder either way.
TEST(NtfsDeepSearchReal, FilesOfFoldersWhoseRecordsWereReused)
{
    if (!tools_ready())
        GTEST_SKIP() << "needs root, /dev/fuse, mkntfs, ntfs-3g and The Sleuth Kit";
    const fs::path& img = reuse_volume("reuse");
    fw::test::TestHost host;
    std::vector<FoundFile> plain = scan_image(img, false, host);
    std::vector<FoundFile> deep = scan_image(img, true, host);
    ASSERT_EQ(plain.size(), deep.size());
    std::map<uint32_t, std::string> fls = fls_deleted(img);
    ASSERT_GT(fls.size(), 100u);
    std::map<uint32_t, const FoundFile*> deep_by_record;
    for (const FoundFile& f : deep)
        deep_by_record[static_cast<uint32_t>(f.record_no)] = &f;

    std::map<long, Istat> parents;
    size_t orphans = 0;
    size_t named = 0;
    for (const FoundFile& f : plain) {
        auto it = fls.find(static_cast<uint32_t>(f.record_no));
        ASSERT_NE(it, fls.end()) << "fls does not list " << f.name;
        const FoundFile& d = *deep_by_record.at(static_cast<uint32_t>(f.record_no));
        EXPECT_FALSE(f.path.str().starts_with("C:\\fresh\\")) << f.name;
        EXPECT_FALSE(d.path.str().starts_with("C:\\fresh\\")) << f.name;
        if (!it->second.starts_with("$OrphanFiles/")) {
            EXPECT_EQ(relative(f), it->second);
            EXPECT_EQ(relative(d), it->second);
            continue;
        }
        ++orphans;
        Istat self = istat(img, static_cast<uint32_t>(f.record_no));
        ASSERT_GE(self.parent, 16) << f.name;
        auto [p, fresh] = parents.try_emplace(self.parent);
        if (fresh)
            p->second = istat(img, static_cast<uint32_t>(self.parent));
        const Istat& parent = p->second;
        // The oracle's own view: the parent record holds some other file now.
        const bool holds = parent.allocated ? parent.seq == self.parent_seq : parent.seq == self.parent_seq + 1;
        EXPECT_FALSE(holds) << f.name;
        const std::string lost = "C:\\Deleted " + std::to_string(self.parent) + "\\";
        EXPECT_EQ(f.path, lost) << f.name;
        if (d.path == lost)
            continue;
        // part2-17.bin lay in folder-with-a-long-name-17, item1-03.dat in
        // year-of-the-archive-03.
        std::smatch m;
        ASSERT_TRUE(std::regex_match(f.name, m, std::regex(R"((part|item)\d-(\d\d)\.(bin|dat))"))) << f.name;
        const std::string folder =
            (m[1] == "part" ? "folder-with-a-long-name-" : "year-of-the-archive-") + m[2].str() + "\\";
        EXPECT_TRUE(d.path.str().ends_with("\\" + folder)) << f.name << " in " << d.path;
        ++named;
    }
    EXPECT_GT(orphans, 100u);
    // ntfs-3g moves the entries of a folder's index when it removes one, so
    // the index blocks keep the names of some of the folders only.
    EXPECT_GE(named, orphans / 3) << host.all();
}

// Without folders whose records were reused, a deep search lists exactly
// what the scan lists without it.
TEST(NtfsDeepSearchReal, AVolumeWithoutReusedFoldersListsTheSame)
{
    if (!tools_ready())
        GTEST_SKIP() << "needs root, /dev/fuse, mkntfs, ntfs-3g and The Sleuth Kit";
    const fs::path& img = reuse_volume("plain");
    fw::test::TestHost host;
    std::vector<FoundFile> plain = scan_image(img, false, host);
    std::vector<FoundFile> deep = scan_image(img, true, host);
    ASSERT_EQ(plain.size(), 3u);
    ASSERT_EQ(plain.size(), deep.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].record_no, deep[i].record_no);
        EXPECT_EQ(plain[i].name, deep[i].name);
        EXPECT_EQ(plain[i].path, deep[i].path);
        EXPECT_EQ(plain[i].parent_key, deep[i].parent_key);
        EXPECT_EQ(plain[i].size, deep[i].size);
        EXPECT_EQ(plain[i].grade, deep[i].grade);
    }
    EXPECT_EQ(plain[0].path, "C:\\kept\\");
}
