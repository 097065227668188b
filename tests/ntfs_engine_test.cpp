// The NTFS engine on byte-built volumes: the scan and its grading, folder
// paths, recovery of every kind of data, the wipe, and damage of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "operations/file_operations.h"
#include "engine/ntfs/ntfs_geometry.h"
#include "engine/ntfs/ntfs_scan.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/ntfs/ntfs_engine.h"
#include "support/lznt1_compress.h"
#include "support/ntfs_image.h"
#include "support/engine_state.h"
#include "support/test_host.h"
#include "support/tools.h"

using namespace fw;
using fw::test::EngineState;
using fw::test::NonResidentShape;
using fw::test::nonresident_attr;
using fw::test::NtfsImage;
using fw::test::resident_attr;
using fw::test::RunShape;
using fw::ntfs::NtfsGeometryFault;

namespace {

// Copies each char of the string into a byte vector. The tests use it for resident attribute
// contents and as input to the LZNT1 compressor.
std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A byte-built NTFS volume written to a temporary file, with the engine state and test host that
// scan it. Tests add records to img first, then call finish(), then scan(), and only then find()
// or recover(). Raw byte edits made after finish() reach the file through rewrite().
class NtfsVolumeFixture {
public:
    // The defaults give 2048 clusters of 4 KiB, an 8 MiB volume, with 64 MFT records and 512-byte
    // sectors. FourKilobyteSectorsAreWrittenInReaderSectors passes 4096 as bps.
    explicit NtfsVolumeFixture(int64_t cluster_size = 4096, int64_t total_clusters = 2048, int mft_records = 64,
                               int64_t bps = 512)
        : img(cluster_size, total_clusters, mft_records, bps)
    {
        // Set in the body from dir, which is declared, and so constructed, before path.
        path = dir / "ntfs.img";
    }

    void finish()
    {
        // build() lays out the records added so far. Later changes to img reach the file only
        // through rewrite() or another build() and write().
        img.build();
        img.write(path);
        attach();
    }
    // Writes the image as it is now (after raw changes) without rebuilding.
    void rewrite()
    {
        img.write(path);
        attach();
    }
    void attach()
    {
        // A drive is registered only once, so calling finish() or rewrite() again adds no second
        // copy. scan() works on drive 0.
        if (!app.found.drives.empty())
            return;
        // Letter 'c' is what the expected paths show as "C:\\".
        DriveInfo d;
        d.letter = 'c';
        d.fs_name = "NTFS";
        d.selected = true;
        d.source.path = path.string();
        app.found.drives.push_back(d);
    }
    int32_t scan()
    {
        // Each scan starts from an empty list. A rescan after a wipe or a change of the image
        // therefore lists only what the volume now holds, and found_count counts this scan only.
        clear_found_files(app.found);
        app.run.current_drive = 0;
        app.renew_stop();
        // The result is 1 when the volume could be opened, even if the MFT then failed to load,
        // and 0 when the image is missing, as VolumeProblemsAreReported shows.
        return scan_ntfs(app, host);
    }
    // Returns the first file of that name, or null. The pointer is into app.found.files, which the
    // next scan() clears and refills, so the wipe tests copy the FoundFile before rescanning.
    const FoundFile* find(const std::string& name) const
    {
        for (const auto& f : app.found.files)
            if (f.name == name)
                return &f;
        return nullptr;
    }
    // Recovers into dir/"out-<name>" and reads back what the target then holds. A name that was
    // not found gives not_handled without calling the engine.
    FileOutcome recover(const std::string& name, std::string* bytes)
    {
        const FoundFile* f = find(name);
        if (!f)
            return FileOutcome::not_handled;
        auto target = dir / ("out-" + name);
        // The work counters are reset for each file, so work_done afterwards is the bytes of this
        // one recovery. A file of size 0 still gets a total of 1.
        app.run.work_total = std::max<int64_t>(f->size, 1);
        app.run.work_done = 0;
        FileOutcome o = recover_ntfs_file(app, host, *f, target);
        // The target is read back whatever the result, so tests see what a failed or interrupted
        // run left: a prefix, a whole damaged unit, or an older file left as it was.
        if (bytes)
            *bytes = fw::test::read_file(target);
        return o;
    }
    // Data of n clusters allocated for a file, written to the image; the
    // clusters stay free in the volume bitmap unless `used`.
    int64_t data_at(const std::string& bytes, bool used = false)
    {
        // Clusters needed, rounded up: 10000 bytes in 4 KiB clusters take 3. Empty data still
        // takes one cluster.
        int64_t n = (static_cast<int64_t>(bytes.size()) + img.cluster_size() - 1) / img.cluster_size();
        // With used false the clusters stay free in the volume bitmap, which gives a deleted file
        // over them a grade of 100.
        int64_t lcn = img.allocate(std::max<int64_t>(n, 1), used);
        img.put(lcn, bytes);
        return lcn;
    }
    fw::test::NtfsAttr plain_data(const std::string& bytes, bool used = false)
    {
        int64_t lcn = data_at(bytes, used);
        NonResidentShape s;
        // One run covers exactly those clusters, and data_size is the exact byte count. So 10000
        // bytes give a run of 3 clusters and a file that ends 1808 bytes into its last one.
        s.runs = {{(static_cast<int64_t>(bytes.size()) + img.cluster_size() - 1) / img.cluster_size(), lcn}};
        s.data_size = static_cast<int64_t>(bytes.size());
        return nonresident_attr(s, img.cluster_size());
    }

    fw::test::TempDir dir;
    std::filesystem::path path;
    NtfsImage img;
    EngineState app;
    fw::test::TestHost host;
};

} // namespace

TEST(NtfsScan, ListsDeletedFilesWithTheirFields)
{
    NtfsVolumeFixture v;
    v.img.add_file(20, u"note.txt", 5, resident_attr(0x80, bytes_of(std::string(300, 'n'))));
    std::string content = fw::test::pattern_bytes(10000, 1);
    v.img.add_file(21, u"plain.bin", 5, v.plain_data(content));
    v.img.add_file(22, u"alive.txt", 5, resident_attr(0x80, bytes_of("x")), false);
    v.img.add_dir(23, u"gone-dir", 5, true);
    v.img.add_file(24, u"   ", 5, resident_attr(0x80, bytes_of("x")));
    v.finish();
    ASSERT_EQ(v.scan(), 1);
    // Of the five records only note.txt and plain.bin count. The live file, the deleted folder and
    // the name of three spaces are not listed.
    EXPECT_EQ(v.app.found.found_count, 2) << v.host.all();

    const FoundFile* note = v.find("note.txt");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->grade, 100);
    EXPECT_EQ(note->size, 300);
    // Parent record 5, the root folder, gives the drive's root as the path and 5 as the parent
    // key.
    EXPECT_EQ(note->path, "C:\\");
    EXPECT_EQ(note->parent_key, 5u);
    EXPECT_EQ(note->record_no, 20u);
    EXPECT_EQ(note->fs_name, "NTFS");
    EXPECT_EQ(note->drive_letter, 'c');
    EXPECT_EQ(note->checked, 0);
    // The record's place: 4 records of 1024 bytes a 4 KiB cluster.
    EXPECT_EQ(note->entry_cluster, v.img.mft_lcn() + 20 / 4);
    // Record 20 is the first record of cluster 5 of the MFT (20 / 4 = 5, 20 % 4 = 0), so its
    // offset in that cluster is 0. Record 21 is the second, at 1024.
    EXPECT_EQ(note->entry_offset, 0u);
    EXPECT_EQ(v.find("plain.bin")->entry_offset, 1024u);
    // 2026-01-02 03:04:05 UTC, and the record change one hour later.
    EXPECT_NEAR(note->created, 46024.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0, 1e-9);
    EXPECT_NEAR(note->modified - note->created, 1.0 / 24, 1e-9);

    const FoundFile* plain = v.find("plain.bin");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size, 10000);
    EXPECT_EQ(plain->grade, 100);
    // The host's own count matches the scan's, and its progress reaches 100 at the end.
    EXPECT_EQ(v.host.found_count, 2);
    EXPECT_EQ(v.host.progress, 100);
}

TEST(NtfsScan, GradeIsTheShareOfClustersStillFree)
{
    NtfsVolumeFixture v;
    int64_t lcn = v.data_at(fw::test::pattern_bytes(4 * 4096, 2));
    v.img.set_cluster_used(lcn + 2, true);   // one of four reused
    NonResidentShape s;
    s.runs = {{4, lcn}};
    // Three of its four clusters are still free, so 3 / 4 gives 75.
    v.img.add_file(20, u"three-quarters.bin", 5, nonresident_attr(s, 4096));
    NonResidentShape all;
    // data_at with used true marks all three clusters in use; with none free the grade is 0.
    all.runs = {{3, v.data_at(std::string(3 * 4096, 'o'), true)}};
    v.img.add_file(21, u"overwritten.bin", 5, nonresident_attr(all, 4096));
    // A sparse file whose only allocated run has two free clusters.
    NonResidentShape sp;
    sp.runs = {{10, 0}, {2, v.data_at(std::string(2 * 4096, 's'))}, {20, 0}};
    v.img.add_file(22, u"sparse.bin", 5, nonresident_attr(sp, 4096));
    // Encrypted data is not graded.
    NonResidentShape enc;
    enc.runs = {{1, v.data_at(std::string(4096, 'e'))}};
    // The 0x4000 attribute flag marks encrypted data. Such a file gets grade_encrypted instead of
    // a share.
    enc.flags = 0x4000;
    v.img.add_file(23, u"secret.bin", 5, nonresident_attr(enc, 4096));
    // No $DATA at all: nothing says the file could be recovered.
    v.img.add_file(24, u"nodata.bin", 5, resident_attr(0x40, std::vector<uint8_t>(16, 0)));
    // One cluster in use of three: 66.67 rounds to 67.
    NonResidentShape third;
    int64_t t = v.data_at(std::string(3 * 4096, 't'));
    // Cluster t is the one marked in use, so 2 of the 3 are free.
    v.img.set_cluster_used(t, true);
    third.runs = {{3, t}};
    v.img.add_file(25, u"two-thirds.bin", 5, nonresident_attr(third, 4096));
    v.finish();
    v.scan();
    EXPECT_EQ(v.find("three-quarters.bin")->grade, 75);
    EXPECT_EQ(v.find("overwritten.bin")->grade, 0);
    EXPECT_EQ(v.find("sparse.bin")->grade, 100);
    EXPECT_EQ(v.find("secret.bin")->grade, grade_encrypted);
    // Without a $DATA attribute the grade is grade_error and the size 0.
    EXPECT_EQ(v.find("nodata.bin")->grade, grade_error);
    EXPECT_EQ(v.find("nodata.bin")->size, 0);
    EXPECT_EQ(v.find("two-thirds.bin")->grade, 67);
}

TEST(NtfsScan, GradingAcrossBitmapWindows)
{
    // 512-byte sectors: the window holds 1024 bytes, 8192 clusters. A file
    // with clusters on both sides of cluster 8192 loads two windows.
    NtfsVolumeFixture v(512, 20000);
    int64_t lo = 8000;
    // The run covers clusters 8000 to 8399. Clusters 8100, 8300 and 8301 are in use, and the last
    // two lie beyond the first window's end at 8192.
    v.img.set_cluster_used(8100, true);
    v.img.set_cluster_used(8300, true);
    v.img.set_cluster_used(8301, true);
    NonResidentShape s;
    s.runs = {{400, lo}};
    v.img.add_file(20, u"straddle.bin", 5, nonresident_attr(s, 512));
    v.finish();
    v.scan();
    ASSERT_TRUE(v.find("straddle.bin"));
    EXPECT_EQ(v.find("straddle.bin")->grade, 99);   // 397 of 400 free
}

TEST(NtfsScan, NamespaceChoiceAndParents)
{
    NtfsVolumeFixture v(4096, 2048, 1300);
    v.img.add_dir(30, u"Docs", 5);
    v.img.add_dir(31, u"Old", 30, true);   // a deleted folder keeps its name in the path
    auto& r = v.img.add_file(40, u"REPORT~1.TXT", 31, resident_attr(0x80, bytes_of("r")));
    // The third argument is the namespace. The record's second attribute becomes a DOS short name
    // (2), and a POSIX long name (0) is added. The scan lists the file under the long name.
    r.attrs[1] = resident_attr(0x30, fw::test::file_name_value(31, u"REPORT~1.TXT", 2));
    r.attrs.push_back(resident_attr(0x30, fw::test::file_name_value(31, u"report.txt", 0)));
    // The parent folder 1234 was deleted and its record reused by a file.
    v.img.add_file(1234, u"usurper.txt", 5, resident_attr(0x80, bytes_of("u")), false);
    v.img.add_file(41, u"orphan.txt", 1234, resident_attr(0x80, bytes_of("o")));
    // A parent that cannot be read.
    v.img.add_file(42, u"lost.txt", 1290, resident_attr(0x80, bytes_of("l")));
    v.finish();
    v.scan();
    const FoundFile* rep = v.find("report.txt");
    ASSERT_TRUE(rep) << v.host.all();
    EXPECT_EQ(rep->path, "C:\\Docs\\Old\\");
    EXPECT_EQ(rep->parent_key, 31u);
    ASSERT_TRUE(v.find("orphan.txt"));
    EXPECT_EQ(v.find("orphan.txt")->path, "C:\\Deleted 1234\\");
    EXPECT_EQ(v.find("lost.txt")->path, "Error");

    const DriveInfo& d = v.app.found.drives[0];
    // Looks a folder up by key in the drive's folder cache; the result is end() when the key is
    // absent.
    auto entry = [&](int32_t key) {
        return std::find_if(d.folders.begin(), d.folders.end(), [&](const FolderEntry& e) { return e.key == key; });
    };
    ASSERT_NE(entry(31), d.folders.end());
    EXPECT_TRUE(entry(31)->deleted);
    EXPECT_EQ(entry(31)->parent_key, 30);
    EXPECT_FALSE(entry(30)->deleted);
    // A parent whose record a file took is entered as a deleted folder named by its record number,
    // under the root key 5.
    EXPECT_EQ(entry(1234)->name, "Deleted 1234");
    EXPECT_EQ(entry(1234)->parent_key, 5);
    EXPECT_TRUE(entry(1234)->deleted);
}

TEST(NtfsScan, ParentLoopsEndAfterTwentyLevels)
{
    NtfsVolumeFixture v;
    v.img.add_dir(30, u"a", 31);
    v.img.add_dir(31, u"b", 30);
    v.img.add_file(40, u"looped.txt", 30, resident_attr(0x80, bytes_of("x")));
    v.finish();
    v.scan();
    const FoundFile* f = v.find("looped.txt");
    ASSERT_TRUE(f);
    // The root, the mark of the folders left out, then 20 names.
    const std::string head = "C:\\" + std::string(path_cut_mark) + "\\";
    ASSERT_EQ(f->path.str().rfind(head, 0), 0u) << f->path;
    // A path of the root, the mark and 20 names holds 22 backslashes: one after "C:", one after
    // the mark and one after each name.
    size_t levels = static_cast<size_t>(std::ranges::count(f->path.str(), '\\')) - 2;
    EXPECT_EQ(levels, 20u);
}

TEST(NtfsScan, LongPathsKeepTheFoldersNearestTheFile)
{
    // Twenty nested folders of 28 characters: below the eighth a path
    // passes 255 characters.
    NtfsVolumeFixture v;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 20; ++i) {
        char n[40];
        std::snprintf(n, sizeof n, "Folder %02u with a longer name", i + 1);
        names.push_back(n);
        // Folder i sits in folder 29 + i, so record 30 + i lies i + 1 levels below the root. The
        // narrow ASCII name is widened char by char.
        v.img.add_dir(30 + i, std::u16string(names.back().begin(), names.back().end()), i == 0 ? 5 : 29 + i);
    }
    // Record 41 is the twelfth folder and record 42 the thirteenth. near.txt, in record 32, is
    // three deep at 3 + 3 × 29 = 90 characters and keeps its whole path.
    v.img.add_file(55, u"upper.txt", 30 + 11, resident_attr(0x80, bytes_of("up")));
    v.img.add_file(56, u"lower.txt", 30 + 12, resident_attr(0x80, bytes_of("low")));
    v.img.add_file(57, u"near.txt", 30 + 2, resident_attr(0x80, bytes_of("near")));
    v.finish();
    v.scan();
    const FoundFile* upper = v.find("upper.txt");
    const FoundFile* lower = v.find("lower.txt");
    const FoundFile* near = v.find("near.txt");
    ASSERT_TRUE(upper && lower && near) << v.host.all();
    auto full = [&](size_t depth) {
        std::string p = "C:\\";
        for (size_t i = 0; i < depth; ++i)
            p += names[i] + "\\";
        return p;
    };
    EXPECT_EQ(near->path, full(3));
    const std::string head = "C:\\" + std::string(path_cut_mark) + "\\";
    // A cut path is "C:\", the mark and a backslash (5 characters) plus 29 for each 28-character
    // folder. The 8 nearest folders make 237 and a ninth would make 266, so both files keep 8
    // folders, but not the same 8.
    for (auto [f, depth] : {std::pair{upper, size_t{12}}, std::pair{lower, size_t{13}}}) {
        SCOPED_TRACE(f->name);
        const std::string& p = f->path.str();
        ASSERT_EQ(p.rfind(head, 0), 0u) << p;
        const std::string tail = p.substr(head.size());
        const std::string whole = full(depth);
        EXPECT_EQ(whole.substr(whole.size() - tail.size()), tail);
        EXPECT_LE(p.size() - 2, 255u);                 // the mark is one character in three bytes
        EXPECT_GT(p.size() - 2 + names[0].size() + 1, 255u);   // and one more folder would not fit
    }
    EXPECT_NE(upper->path, lower->path);
}

TEST(NtfsScan, DataContinuedInExtensionRecords)
{
    NtfsVolumeFixture v;
    std::string content = fw::test::pattern_bytes(8 * 4096 - 100, 3);
    int64_t a = v.data_at(content.substr(0, 4 * 4096));
    // Three clusters in use between the two pieces keep b from following a, so the two pieces'
    // runs are not contiguous.
    v.img.allocate(3, true);   // a gap between the two pieces
    int64_t b = v.data_at(content.substr(4 * 4096));
    // The first cluster of the second piece is marked in use, so 7 of the 8 clusters remain free.
    v.img.set_cluster_used(b, true);
    NonResidentShape first;
    first.runs = {{4, a}};
    first.last_vcn = 3;
    // The piece starting at VCN 0 carries the sizes for the whole stream: 8 clusters allocated,
    // covering both pieces.
    first.alloc_size = 8 * 4096;
    first.data_size = static_cast<int64_t>(content.size());
    NonResidentShape second;
    second.runs = {{4, b}};
    second.first_vcn = 4;
    // The piece starting at VCN 4 carries zero sizes, so the file's size must come from the first
    // piece.
    second.alloc_size = second.data_size = second.init_size = 0;
    std::vector<uint8_t> list;
    // The attribute list says where each attribute lives: types 0x10 and 0x30 and the first $DATA
    // piece in record 20, and the $DATA piece from VCN 4 in record 21.
    for (auto e : {fw::test::attr_list_entry(0x10, 0, 20), fw::test::attr_list_entry(0x30, 0, 20),
                   fw::test::attr_list_entry(0x80, 0, 20), fw::test::attr_list_entry(0x80, 4, 21)})
        list.insert(list.end(), e.begin(), e.end());
    auto& base = v.img.add_file(20, u"split.bin", 5, nonresident_attr(first, 4096));
    base.attrs.insert(base.attrs.begin() + 1, resident_attr(0x20, list));
    auto& ext = v.img.record(21);
    ext.present = true;
    // The extension record points back to record 20, with sequence 1 in the top 16 bits of the
    // reference.
    ext.base_record = 20 | (uint64_t{1} << 48);
    ext.attrs = {nonresident_attr(second, 4096)};
    v.finish();
    v.scan();
    EXPECT_EQ(v.app.found.found_count, 1) << "the extension record is not a file of its own";
    const FoundFile* f = v.find("split.bin");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size, static_cast<int64_t>(content.size()));
    EXPECT_EQ(f->grade, 88);   // 7 of 8 free: 87.5 rounds to the even 88
    std::string out;
    EXPECT_EQ(v.recover("split.bin", &out), FileOutcome::ok) << v.host.all();
    EXPECT_EQ(out, content);
}

TEST(NtfsScan, MftFragmentedIntoAnExtensionRecordIsReachable)
{
    NtfsVolumeFixture v(4096, 2048, 256);
    // The MFT's own data continues through extension record 15. Record 200 lies in that second
    // piece.
    v.img.mft_extension_record = 15;
    v.img.mft_split_vcn = 8;   // records 0..31 in the first piece
    v.img.add_file(20, u"early.txt", 5, resident_attr(0x80, bytes_of("e")));
    v.img.add_file(200, u"late.txt", 5, resident_attr(0x80, bytes_of("late")));
    v.finish();
    v.scan();
    ASSERT_TRUE(v.find("early.txt")) << v.host.all();
    ASSERT_TRUE(v.find("late.txt")) << v.host.all();
    std::string out;
    EXPECT_EQ(v.recover("late.txt", &out), FileOutcome::ok);
    EXPECT_EQ(out, "late");
}

TEST(NtfsScan, StopKeepsWhatWasFound)
{
    // 480 resident files, records 20 to 499, each with a one-letter name; names repeat, and the
    // test never looks them up.
    NtfsVolumeFixture v(4096, 2048, 512);
    for (int n = 20; n < 500; ++n)
        v.img.add_file(n, u"f" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26)) + u".txt", 5,
                       resident_attr(0x80, bytes_of("x")));
    v.finish();
    // The stop is requested from the host's event callback at the 200th event. The files found by
    // then stay listed, 179 of them, and the scan still returns 1.
    v.host.on_events = [&] {
        if (v.host.events == 200)
            v.app.stop.request_stop();
    };
    EXPECT_EQ(v.scan(), 1);
    EXPECT_EQ(v.app.found.found_count, 200 - 1 - 20);
}

TEST(NtfsScan, VolumeProblemsAreReported)
{
    {
        NtfsVolumeFixture v;
        v.img.add_file(20, u"a.txt", 5, resident_attr(0x80, bytes_of("x")));
        v.finish();
        // MFT record 0 wiped.
        std::fill_n(v.img.bytes().begin() + v.img.record_offset(0), 1024, 0);
        v.rewrite();
        EXPECT_EQ(v.scan(), 1);
        EXPECT_TRUE(v.host.logged("Cannot load MFT"));
        // Without the MFT the scan still returns 1 but lists nothing.
        EXPECT_EQ(v.app.found.found_count, 0);
    }
    {
        NtfsVolumeFixture v;
        v.finish();
        // Record 0's $BITMAP turned into a named attribute: no $BITMAP left.
        auto& b = v.img.bytes();
        int64_t at = v.img.record_offset(0);
        // Walks record 0's attributes from offset 56, reading each 16-bit type and length
        // little-endian, until $BITMAP (0xB0).
        for (int64_t off = at + 56; off < at + 1024;) {
            uint32_t type = b[off] | (b[off + 1] << 8);
            uint32_t len = b[off + 4] | (b[off + 5] << 8);
            if (type == 0xB0) {
                // Byte 9 of an attribute header is its name length. Setting it to 1 makes the
                // $BITMAP a named attribute, so no unnamed $BITMAP is left.
                b[off + 9] = 1;
                break;
            }
            off += len;
        }
        v.rewrite();
        EXPECT_EQ(v.scan(), 1);
        EXPECT_TRUE(v.host.logged("error in MFT AttributeBitmap"));
    }
    {
        // A volume that does not exist: the reader reports it, the scan gives 0.
        NtfsVolumeFixture v;
        // attach() runs without finish(), so no image was ever written; the drive is then pointed
        // at a name that does not exist either.
        v.attach();
        v.app.found.drives[0].source.path = (v.dir / "missing.img").string();
        EXPECT_EQ(v.scan(), 0);
    }
    {
        // A record size the boot sector makes larger than the clusters fetched for it.
        NtfsVolumeFixture v(512, 8192);
        // The boot sector value 0xF6 means records of 2^10 bytes, as FromTheBootSector checks. On
        // this volume of 512-byte clusters the scan reports that it cannot load the MFT.
        v.img.clusters_per_record_field = 0xF6;
        v.finish();
        EXPECT_EQ(v.scan(), 1);
        EXPECT_TRUE(v.host.logged("Cannot load MFT"));
    }
}

TEST(NtfsScan, DamagedRecordsAreSkippedNeverOverrun)
{
    NtfsVolumeFixture v(4096, 2048, 64);
    v.img.add_file(20, u"fine.txt", 5, resident_attr(0x80, bytes_of("fine")));
    // Attribute length 0 right after the header.
    v.img.add_file(21, u"zero-length.txt", 5, resident_attr(0x80, bytes_of("z")));
    // No end mark.
    v.img.add_file(22, u"no-end.txt", 5, resident_attr(0x80, bytes_of("e"))).omit_end_mark = true;
    // A run list that runs off its attribute, and one past the volume.
    NonResidentShape off;
    // Header 0x48 asks for a length field of 8 bytes and an offset field of 4, twelve bytes in
    // all, but only two follow before the attribute ends.
    off.raw_runs = {0x48, 0x10, 0x00};
    off.last_vcn = 15;
    off.alloc_size = 16 * 4096;
    v.img.add_file(23, u"runs-off.bin", 5, nonresident_attr(off, 4096));
    NonResidentShape far;
    // 100 clusters from cluster 1000000, far past the 2048 of the volume. None counts as free, so
    // the grade is 0.
    far.runs = {{100, 1000000}};
    v.img.add_file(24, u"far.bin", 5, nonresident_attr(far, 4096));
    // A huge data size with a short run list.
    NonResidentShape huge;
    huge.runs = {{2, v.data_at(std::string(8192, 'h'))}};
    // 2^52 bytes over a run list of only 2 clusters.
    huge.last_vcn = (int64_t{1} << 39);
    huge.data_size = int64_t{1} << 52;
    v.img.add_file(25, u"huge.bin", 5, nonresident_attr(huge, 4096));
    v.img.add_file(26, u"bad-fixups.txt", 5, resident_attr(0x80, bytes_of("b")));
    v.finish();
    auto& b = v.img.bytes();
    int64_t r21 = v.img.record_offset(21);
    // The byte at offset 20 of the record header is the offset of the record's first attribute.
    b[r21 + b[r21 + 20] + 4] = 0;   // first attribute's length byte 0
    b[r21 + b[r21 + 20] + 5] = 0;
    int64_t r26 = v.img.record_offset(26);
    b[r26 + 4] = 0xFE;   // update-sequence array at 1022, 200 entries
    b[r26 + 5] = 0x03;
    b[r26 + 6] = 200;
    v.rewrite();
    v.scan();
    // The damaged records do not stop the scan, and fine.txt is still found. Whether the damaged
    // ones are listed is not checked.
    EXPECT_TRUE(v.find("fine.txt"));
    ASSERT_TRUE(v.find("runs-off.bin"));
    ASSERT_TRUE(v.find("far.bin"));
    EXPECT_EQ(v.find("far.bin")->grade, 0);
    ASSERT_TRUE(v.find("huge.bin"));
    EXPECT_EQ(v.find("huge.bin")->size, int64_t{1} << 52);

    std::string out;
    EXPECT_EQ(v.recover("far.bin", &out), FileOutcome::failed);
    EXPECT_TRUE(v.host.logged("outside the volume"));
    EXPECT_EQ(v.recover("runs-off.bin", &out), FileOutcome::failed);
    // A size of 2^52 bytes on an 8 MiB volume is damage: nothing is copied.
    EXPECT_EQ(v.find("huge.bin")->grade, grade_error);
    EXPECT_EQ(v.recover("huge.bin", &out), FileOutcome::failed);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(v.host.logged("is more than the volume's")) << v.host.all();
}

TEST(NtfsScan, MftBitmapLargerThanTheVolumeCanHold)
{
    NtfsVolumeFixture v;
    v.img.add_file(20, u"a.txt", 5, resident_attr(0x80, bytes_of("a")));
    v.finish();
    // Record 0's $BITMAP replaced by a non-resident one claiming 2^40 bytes
    // over clusters far past the volume.
    auto& b = v.img.bytes();
    int64_t at = v.img.record_offset(0);
    NonResidentShape s;
    s.type = 0xB0;
    s.runs = {{int64_t{1} << 28, 5000000}};
    s.data_size = s.alloc_size = int64_t{1} << 40;
    auto big = nonresident_attr(s, 4096);
    // The same walk as above, this time to find where the new $BITMAP goes.
    for (int64_t off = at + 56; off < at + 1024;) {
        uint32_t type = b[off] | (b[off + 1] << 8);
        uint32_t len = b[off + 4] | (b[off + 5] << 8);
        if (type == 0xB0) {
            std::copy(big.bytes.begin(), big.bytes.end(), b.begin() + off);
            // Four 0xFF bytes right after the new attribute end the attribute list there, so what
            // remains of the old attributes behind it is not read.
            b[off + big.bytes.size()] = 0xFF;
            b[off + big.bytes.size() + 1] = 0xFF;
            b[off + big.bytes.size() + 2] = 0xFF;
            b[off + big.bytes.size() + 3] = 0xFF;
            break;
        }
        off += len;
    }
    // Keep the fixups consistent: the stride end of the first sector.
    v.rewrite();
    EXPECT_EQ(v.scan(), 1);
    // The bitmap could not be read: every record was examined on its own flags.
    EXPECT_TRUE(v.find("a.txt"));
}

TEST(NtfsScan, SmallClustersFetchTwoPerRecord)
{
    NtfsVolumeFixture v(512, 16384);
    // With 512-byte clusters a 1024-byte record spans two clusters, which the builder writes as a
    // clusters-per-record field of 2.
    EXPECT_EQ(v.img.clusters_per_record_field, 2u);
    std::string content = fw::test::pattern_bytes(5000, 9);
    v.img.add_file(21, u"small-clusters.bin", 5, v.plain_data(content));
    v.finish();
    v.scan();
    const FoundFile* f = v.find("small-clusters.bin");
    ASSERT_TRUE(f) << v.host.all();
    // Record 21 starts 2 × 21 clusters into the MFT, at offset 0 of its first cluster.
    EXPECT_EQ(f->entry_cluster, v.img.mft_lcn() + 2 * 21);
    EXPECT_EQ(f->entry_offset, 0u);
    std::string out;
    EXPECT_EQ(v.recover("small-clusters.bin", &out), FileOutcome::ok);
    EXPECT_EQ(out, content);
}

TEST(NtfsScan, LargeClustersRecreateTheReader)
{
    // 96 clusters of 64 KiB make a 6 MiB volume. A cluster holds 64 records of 1024 bytes, so
    // record 21 lies at 21 × 1024 in the first cluster.
    NtfsVolumeFixture v(65536, 96);
    std::string content = fw::test::pattern_bytes(200000, 4);
    v.img.add_file(20, u"big-clusters.bin", 5, v.plain_data(content));
    v.img.add_file(21, u"tiny.txt", 5, resident_attr(0x80, bytes_of("tiny")));
    v.finish();
    v.scan();
    ASSERT_TRUE(v.find("big-clusters.bin")) << v.host.all();
    // 200000 bytes take 4 clusters, all free.
    EXPECT_EQ(v.find("big-clusters.bin")->grade, 100);
    EXPECT_EQ(v.find("tiny.txt")->entry_offset, 1024u * (21 % 64));
    std::string out;
    EXPECT_EQ(v.recover("big-clusters.bin", &out), FileOutcome::ok) << v.host.all();
    EXPECT_EQ(out, content);
    EXPECT_FALSE(v.host.logged("invalid"));
}

TEST(NtfsScan, ClustersAbove64KiBAreAPowerOfTwoOfSectors)
{
    // 256 KiB clusters of 512-byte sectors: the boot sector says 0xF7, 2^9 sectors.
    NtfsVolumeFixture v(262144, 48);
    std::string content = fw::test::pattern_bytes(300000, 6);
    v.img.add_file(20, u"huge-clusters.bin", 5, v.plain_data(content));
    v.finish();
    // Byte 13 of the boot sector is sectors per cluster; 0xF7 stands for 2^(256 − 0xF7) = 2^9.
    ASSERT_EQ(v.img.bytes()[13], 0xF7);
    // The volume is opened directly here to check its geometry and the MFT load before the full
    // scan.
    ntfs::NtfsVolume vol(v.host, v.app.found.drives[0]);
    ASSERT_TRUE(vol.open()) << v.host.all();
    EXPECT_EQ(vol.sectors_per_cluster(), 512);
    EXPECT_EQ(vol.cluster_size(), 262144);
    // The boot sector's count leaves out the last sector (the backup boot
    // sector), and with it the last cluster.
    EXPECT_EQ(vol.total_clusters(), 47);
    ASSERT_TRUE(vol.load_mft()) << v.host.all();
    v.scan();
    const FoundFile* f = v.find("huge-clusters.bin");
    ASSERT_TRUE(f) << v.host.all();
    // 256 KiB clusters hold 256 records each, so record 20 lies in the MFT's first cluster at 20 ×
    // 1024.
    EXPECT_EQ(f->entry_cluster, v.img.mft_lcn());
    EXPECT_EQ(f->entry_offset, 1024u * 20);
    uint8_t rec[1024];
    // read_mft_record fetches the 1024 bytes at the FoundFile's cluster and offset. A record read
    // from the right place starts with "FILE".
    ASSERT_TRUE(read_mft_record(v.app.found, v.host, *f, rec)) << v.host.all();
    EXPECT_EQ(std::memcmp(rec, "FILE", 4), 0);
    std::string out;
    EXPECT_EQ(v.recover("huge-clusters.bin", &out), FileOutcome::ok) << v.host.all();
    EXPECT_EQ(out, content);
}

TEST(NtfsGeometry, FromTheBootSector)
{
    // Values up to 0x80 are the sector count itself. Above that, 256 minus the value is a power of
    // two: 0xF4 gives 2^12 sectors and 0xF3 gives 2^13, which is 4 MiB of 512-byte sectors, and
    // 0x81 gives 2^127. The largest cluster accepted is 2 MiB.
    struct Case {
        uint16_t bps;
        uint8_t spc;
        int64_t sectors_per_cluster;   // 0: refused
        NtfsGeometryFault fault;
    } cases[] = {
        {512, 8, 8, NtfsGeometryFault::none},
        {512, 0x80, 128, NtfsGeometryFault::none},
        {512, 0xF7, 512, NtfsGeometryFault::none},
        {4096, 0xF7, 512, NtfsGeometryFault::none},     // 2 MiB, the largest
        {512, 0xF4, 4096, NtfsGeometryFault::none},     // 2 MiB
        {512, 0xF3, 0, NtfsGeometryFault::cluster_too_large},
        {4096, 0xF6, 0, NtfsGeometryFault::cluster_too_large},
        {512, 0x81, 0, NtfsGeometryFault::cluster_too_large},
        {512, 0, 0, NtfsGeometryFault::zero_cluster},
    };
    for (const Case& c : cases) {
        ntfs::BootSector boot{};
        boot.bytes_per_sector.set(c.bps);
        boot.sectors_per_cluster = c.spc;
        boot.total_sectors.set(1000000);
        boot.mft_lcn.set(4);
        boot.mftmirr_lcn.set(2);
        // 0xF6 gives 1024-byte records, and one cluster per index block.
        boot.clusters_per_record.set(0xF6);
        boot.clusters_per_index.set(1);
        NtfsGeometryFault fault = NtfsGeometryFault::none;
        auto g = ntfs::make_ntfs_geometry(boot, &fault);
        EXPECT_EQ(fault, c.fault) << c.bps << " " << int(c.spc);
        if (c.sectors_per_cluster == 0) {
            EXPECT_FALSE(g) << c.bps << " " << int(c.spc);
            continue;
        }
        ASSERT_TRUE(g) << c.bps << " " << int(c.spc);
        EXPECT_EQ(g->sectors_per_cluster, c.sectors_per_cluster);
        EXPECT_EQ(g->cluster_bytes, c.bps * c.sectors_per_cluster);
        // Total sectors divided by sectors per cluster, rounded down: 1000000 / 512 gives 1953.
        EXPECT_EQ(g->boot_clusters, 1000000 / c.sectors_per_cluster);
        EXPECT_EQ(g->mft_cluster, 4);
        EXPECT_EQ(g->mft_mirror_cluster, 2);
        EXPECT_EQ(g->record_size, 1024);
        // Every cluster here is at least 4 KiB, so a 1024-byte record counts as one cluster.
        EXPECT_EQ(g->record_clusters, 1);
        // One cluster per index block gives blocks the size of a cluster up to 64 KiB; for larger
        // clusters the size is 0.
        EXPECT_EQ(g->index_record_size, g->cluster_bytes <= 65536 ? g->cluster_bytes : 0);
    }
}

TEST(NtfsRecover, ResidentAndPlainFilesAreWrittenToTheirSize)
{
    NtfsVolumeFixture v;
    std::string resident(300, 'r');
    v.img.add_file(20, u"resident.txt", 5, resident_attr(0x80, bytes_of(resident)));
    std::string plain = fw::test::pattern_bytes(10000, 5);
    v.img.add_file(21, u"plain.bin", 5, v.plain_data(plain));
    v.finish();
    v.scan();
    std::string out;
    EXPECT_EQ(v.recover("resident.txt", &out), FileOutcome::ok);
    EXPECT_EQ(out, resident);
    // An existing file of the same name is left as it is.
    fw::test::write_file(v.dir / "out-plain.bin", std::string(50000, 'o'));
    EXPECT_EQ(v.recover("plain.bin", &out), FileOutcome::failed);
    EXPECT_EQ(out, std::string(50000, 'o'));
    std::filesystem::remove(v.dir / "out-plain.bin");
    EXPECT_EQ(v.recover("plain.bin", &out), FileOutcome::ok);
    EXPECT_EQ(out, plain);
    // The log line carries the full target path.
    EXPECT_TRUE(v.host.logged(" Undeleted successfully: " + (v.dir / "out-plain.bin").string()));
    // The counter reaches the file's size exactly.
    EXPECT_EQ(v.app.run.work_done, 10000);
}

TEST(NtfsRecover, SparseRunsAreZerosWhateverTheirLength)
{
    NtfsVolumeFixture v;
    std::string a = fw::test::pattern_bytes(3 * 4096, 6);
    std::string b = fw::test::pattern_bytes(2 * 4096, 7);
    NonResidentShape s;
    // Holes of 32 clusters and of 5 clusters (not a multiple of 16) in a
    // file that is not compressed.
    s.runs = {{3, v.data_at(a)}, {32, 0}, {2, v.data_at(b)}, {5, 0}, {3, v.data_at(a)}};
    // 45 clusters less 10 bytes, so the final 10 bytes of the last run lie past the end of the
    // file.
    s.data_size = (3 + 32 + 2 + 5 + 3) * 4096 - 10;
    s.flags = 0x8000;
    v.img.add_file(20, u"holes.bin", 5, nonresident_attr(s, 4096));
    v.finish();
    v.scan();
    std::string out;
    ASSERT_EQ(v.recover("holes.bin", &out), FileOutcome::ok) << v.host.all();
    // Each hole becomes its length in zero bytes between the data of the runs around it.
    std::string want = a + std::string(32 * 4096, '\0') + b + std::string(5 * 4096, '\0') + a;
    want.resize(static_cast<size_t>(s.data_size));
    EXPECT_EQ(out, want);
}

// Records whose data the volume cannot hold: each is graded an error and
// refused before anything is copied, and the good files beside them come back.
TEST(NtfsRecover, DataTheVolumeCannotHoldIsRefused)
{
    NtfsVolumeFixture v(4096, 4096);   // 16 MiB
    std::string good1 = fw::test::pattern_bytes(9000, 21);
    std::string good2 = fw::test::pattern_bytes(5000, 22);
    v.img.add_file(20, u"good1.bin", 5, v.plain_data(good1));
    v.img.add_file(21, u"good2.bin", 5, v.plain_data(good2));

    // Runs that go back and forth between two clusters: 1000 runs would make
    // a file of 4 MB from 8 KiB of the volume.
    const int64_t a = v.data_at(std::string(4096, 'a'));
    const int64_t b = v.data_at(std::string(4096, 'b'));
    NonResidentShape alternating;
    // 150 runs of one cluster alternate between a and b. The data exists, but the runs give the
    // same two clusters again and again, which the log names as the reason for the refusal.
    for (int i = 0; i < 150; ++i)
        alternating.runs.push_back({1, i % 2 ? b : a});
    v.img.add_file(22, u"alternating.bin", 5, nonresident_attr(alternating, 4096));

    // One run over the MFT's own clusters.
    NonResidentShape on_mft;
    // The second run lies on the MFT's first two clusters.
    on_mft.runs = {{2, v.data_at(std::string(4096, 'm'))}, {2, v.img.mft_lcn()}};
    v.img.add_file(23, u"on-mft.bin", 5, nonresident_attr(on_mft, 4096));

    // A sparse file of 1 TiB.
    NonResidentShape sparse;
    // 2^28 clusters of 4 KiB make 2^40 bytes, the 1099511627776 in the log, on a volume of 16 MiB.
    sparse.runs = {{int64_t{1} << 28, 0}};
    v.img.add_file(24, u"sparse-tib.bin", 5, nonresident_attr(sparse, 4096));

    // The largest size the field can give, over one real cluster.
    NonResidentShape largest;
    largest.runs = {{1, v.data_at(std::string(4096, 'l'))}};
    // INT64_MAX as both size and initialized size, over a single real cluster.
    largest.data_size = INT64_MAX;
    largest.init_size = INT64_MAX;
    v.img.add_file(25, u"largest.bin", 5, nonresident_attr(largest, 4096));
    v.finish();
    ASSERT_EQ(v.scan(), 1);

    struct Case {
        const char* name;
        const char* log;
    } cases[] = {
        {"alternating.bin", "its runs give cluster " },
        {"on-mft.bin", "which holds the volume's boot sector or MFT"},
        {"sparse-tib.bin", "its size of 1099511627776 bytes is more than the volume's "},
        {"largest.bin", "its size of 9223372036854775807 bytes is more than the volume's"},
    };
    for (const Case& c : cases) {
        const FoundFile* f = v.find(c.name);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->grade, grade_error) << c.name;
        v.host.lines.clear();
        // out starts as "unread", so an empty string afterwards shows that the target was read
        // back empty.
        std::string out = "unread";
        EXPECT_EQ(v.recover(c.name, &out), FileOutcome::failed) << c.name;
        EXPECT_TRUE(v.host.logged(c.log)) << c.name << "\n" << v.host.all();
        EXPECT_TRUE(v.host.logged("nothing was copied")) << c.name;
        EXPECT_EQ(out, "") << c.name;
        // work_done stays 0, because the refusal comes before any bytes are counted.
        EXPECT_EQ(v.app.run.work_done, 0) << c.name;
    }
    std::string out;
    // The good files' clusters are free, so they grade 100 and come back intact.
    EXPECT_EQ(v.find("good1.bin")->grade, 100);
    EXPECT_EQ(v.recover("good1.bin", &out), FileOutcome::ok) << v.host.all();
    EXPECT_EQ(out, good1);
    EXPECT_EQ(v.recover("good2.bin", &out), FileOutcome::ok) << v.host.all();
    EXPECT_EQ(out, good2);
}

// A run's count of bytes done may already be near the limit of its type;
// the progress stays a share of the total.
TEST(NtfsRecover, ProgressNearTheLimitOfTheCounters)
{
    NtfsVolumeFixture v;
    NonResidentShape hole;
    // 600 clusters of hole are 2457600 zero bytes, far more than the 1000 left before INT64_MAX.
    hole.runs = {{600, 0}};
    v.img.add_file(20, u"hole.bin", 5, nonresident_attr(hole, 4096));
    v.finish();
    v.scan();
    const FoundFile* f = v.find("hole.bin");
    ASSERT_TRUE(f);
    // Calls the engine directly, because the fixture's recover() would reset these counters.
    v.app.run.work_total = INT64_MAX;
    v.app.run.work_done = INT64_MAX - 1000;
    v.host.progress_calls = 0;
    EXPECT_EQ(recover_ntfs_file(v.app, v.host, *f, v.dir / "hole"), FileOutcome::ok) << v.host.all();
    EXPECT_GT(v.host.progress_calls, 0);
    EXPECT_EQ(v.host.progress, 100);
    // The done counter stops at INT64_MAX instead of passing it, and the progress still shows 100.
    EXPECT_EQ(v.app.run.work_done, INT64_MAX);
}

TEST(NtfsRecover, BytesPastTheInitializedSizeAreZeros)
{
    NtfsVolumeFixture v;
    std::string a = fw::test::pattern_bytes(2 * 4096, 8);
    NonResidentShape s;
    s.runs = {{2, v.data_at(a)}};
    // The size is 8000 bytes and 5000 are initialized. The first 5000 come from disk and the last
    // 3000 are zeros, though the clusters hold pattern bytes there.
    s.data_size = 8000;
    s.init_size = 5000;
    v.img.add_file(20, u"prealloc.bin", 5, nonresident_attr(s, 4096));
    v.finish();
    v.scan();
    std::string out;
    ASSERT_EQ(v.recover("prealloc.bin", &out), FileOutcome::ok);
    EXPECT_EQ(out, a.substr(0, 5000) + std::string(3000, '\0'));
}

TEST(NtfsRecover, CompressedUnits)
{
    NtfsVolumeFixture v;
    const int64_t cs = 4096;
    // Unit 1: compressible data stored in 5 clusters plus 11 sparse.
    std::string u1;
    // Text with varying numbers, so the unit compresses to no more than 5 clusters, as the assert
    // below checks.
    while (u1.size() < 16 * cs)
        u1 += "unit one, compressed; " + std::to_string(u1.size() % 977) + fw::test::pattern_bytes(40, 1);
    u1.resize(16 * cs);
    auto packed = fw::test::lznt1_compress(bytes_of(u1));
    ASSERT_LE(packed.size(), 5u * cs);
    // The compressed unit is padded to fill its 5 clusters.
    packed.resize(5 * cs, 0);
    int64_t p = v.data_at(std::string(packed.begin(), packed.end()));
    // Unit 2: wholly sparse; its 16 clusters and unit 1's 11 form one sparse run of 27.
    // Unit 3: incompressible, stored whole in 16 clusters.
    std::string u3 = fw::test::pattern_bytes(16 * cs, 11);
    int64_t q = v.data_at(u3);
    // Unit 4: compressed again, the file ends inside it.
    std::string u4(16 * cs, 'z');
    auto packed4 = fw::test::lznt1_compress(bytes_of(u4));
    packed4.resize(cs, 0);
    int64_t w = v.data_at(std::string(packed4.begin(), packed4.end()));
    NonResidentShape s;
    // compression_unit 4 means units of 2^4 = 16 clusters. Unit 1 is 5 stored and 11 sparse
    // clusters, unit 2 is the rest of the 27 sparse, unit 3 is 16 stored as they are, and unit 4
    // is 1 stored and 15 sparse.
    s.runs = {{5, p}, {11 + 16, 0}, {16, q}, {1, w}, {15, 0}};
    // The file ends 1000 bytes into unit 4, so only those bytes of its 64 KiB are expected.
    s.data_size = 3 * 16 * cs + 1000;
    // Flag 0x0001 marks the data compressed.
    s.flags = 0x0001;
    s.compression_unit = 4;
    v.img.add_file(20, u"compressed.bin", 5, nonresident_attr(s, 4096));
    v.finish();
    v.scan();
    ASSERT_TRUE(v.find("compressed.bin"));
    // All data clusters are free, so the grade is 100; the sparse runs do not lower it.
    EXPECT_EQ(v.find("compressed.bin")->grade, 100);
    std::string out;
    ASSERT_EQ(v.recover("compressed.bin", &out), FileOutcome::ok) << v.host.all();
    std::string want = u1 + std::string(16 * cs, '\0') + u3 + u4.substr(0, 1000);
    ASSERT_EQ(out.size(), want.size());
    // Compared as a bool, so a mismatch does not print two strings of 197608 bytes.
    EXPECT_TRUE(out == want);
}

TEST(NtfsRecover, DamagedCompressedDataIsLoggedAndTheRestWritten)
{
    NtfsVolumeFixture v;
    std::vector<uint8_t> lie{0xFF, 0xBF, 0x00, 'a'};   // claims 4096 bytes, has 2
    lie.resize(4096, 0xEE);
    lie[4] = 0x01;   // then a back-reference before the start
    lie[5] = 0x00;
    int64_t p = v.data_at(std::string(lie.begin(), lie.end()));
    NonResidentShape s;
    // One stored cluster and 15 sparse make one 16-cluster compressed unit.
    s.runs = {{1, p}, {15, 0}};
    s.data_size = 16 * 4096;
    s.flags = 0x0001;
    s.compression_unit = 4;
    v.img.add_file(20, u"lying.bin", 5, nonresident_attr(s, 4096));
    v.finish();
    v.scan();
    std::string out;
    EXPECT_EQ(v.recover("lying.bin", &out), FileOutcome::failed);
    // The recovery fails, but the whole unit is still written, 64 KiB, and the damage is logged.
    EXPECT_EQ(out.size(), 16u * 4096);
    EXPECT_TRUE(v.host.logged("damaged compressed data"));
}

TEST(NtfsRecover, StopLeavesWhatWasWritten)
{
    NtfsVolumeFixture v;
    // 300 clusters, 1.2 MiB. The stop is requested at the first event.
    std::string content = fw::test::pattern_bytes(300 * 4096, 12);
    v.img.add_file(20, u"long.bin", 5, v.plain_data(content));
    v.finish();
    v.scan();
    v.host.on_events = [&] { v.app.stop.request_stop(); };
    std::string out;
    EXPECT_EQ(v.recover("long.bin", &out), FileOutcome::interrupted);
    // What was written is a nonempty prefix of the content, shorter than the whole.
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), content.size());
    EXPECT_EQ(out, content.substr(0, out.size()));
    EXPECT_TRUE(v.host.logged(" Process interrupted: "));
}

TEST(NtfsRecover, ARecordTakenSinceTheScanIsRefused)
{
    NtfsVolumeFixture v;
    v.img.add_file(20, u"was-mine.txt", 5, resident_attr(0x80, bytes_of("mine")));
    v.finish();
    v.scan();
    // A new file takes record 20 after the scan.
    v.img.add_file(20, u"new-owner.txt", 5, resident_attr(0x80, bytes_of("theirs")), false);
    v.img.build();
    v.img.write(v.path);
    std::string out;
    EXPECT_EQ(v.recover("was-mine.txt", &out), FileOutcome::failed);
    // Nothing is written to the target.
    EXPECT_EQ(out, "");
    EXPECT_TRUE(v.host.logged("now belongs to another file"));
}

TEST(NtfsRecover, TheRecordCountIsTakenFromTheFilesOwnDrive)
{
    NtfsVolumeFixture big(4096, 2048, 256);
    // Record 200 exists only among the big volume's 256 records; the small volume has 32.
    big.img.add_file(200, u"far-record.txt", 5, resident_attr(0x80, bytes_of("far")));
    big.finish();
    big.scan();
    NtfsVolumeFixture small(4096, 2048, 32);
    small.finish();
    // Scan the small drive last, with the big drive's record still listed.
    DriveInfo d = small.app.found.drives[0];
    d.letter = 'd';
    big.app.found.drives.push_back(d);
    // The small drive is scanned last, as drive 1, with the big drive's files still listed.
    // Recovering record 200 needs the record count of drive 0, where it lies, not that of the last
    // scan.
    big.app.run.current_drive = 1;
    scan_ntfs(big.app, big.host);
    std::string out;
    EXPECT_EQ(big.recover("far-record.txt", &out), FileOutcome::ok) << big.host.all();
    EXPECT_EQ(out, "far");
}

TEST(NtfsRecover, TargetThatCannotBeCreated)
{
    NtfsVolumeFixture v;
    v.img.add_file(20, u"x.txt", 5, resident_attr(0x80, bytes_of("x")));
    v.finish();
    v.scan();
    // A target inside directories that do not exist fails with the system's error text.
    EXPECT_EQ(recover_ntfs_file(v.app, v.host, v.app.found.files[0], v.dir / "no" / "such" / "x.txt"),
              FileOutcome::failed);
    EXPECT_TRUE(v.host.logged(" Error: No such file or directory"));
    // A link planted at the target is not followed.
    std::filesystem::create_symlink(v.dir / "elsewhere", v.dir / "link.txt");
    EXPECT_EQ(recover_ntfs_file(v.app, v.host, v.app.found.files[0], v.dir / "link.txt"), FileOutcome::failed);
    // The link's target is not created.
    EXPECT_FALSE(std::filesystem::exists(v.dir / "elsewhere"));
}

TEST(NtfsWipe, ZeroesTheRecordAndOnlyThat)
{
    NtfsVolumeFixture v;
    v.img.add_file(20, u"wipe-me.txt", 5, resident_attr(0x80, bytes_of("secret")));
    v.img.add_file(21, u"neighbour.txt", 5, resident_attr(0x80, bytes_of("stay")));
    v.finish();
    v.scan();
    std::string before = fw::test::read_file(v.path);
    FoundFile f = *v.find("wipe-me.txt");
    EXPECT_EQ(wipe_ntfs_file(v.app, v.host, f), FileOutcome::ok) << v.host.all();
    EXPECT_TRUE(v.host.logged(" Wiped successfully: wipe-me.txt ."));
    std::string after = fw::test::read_file(v.path);
    const auto at = static_cast<size_t>(v.img.record_offset(20));
    // The 1024 bytes of record 20 become zeros. Every byte before and after stays as it was, so
    // record 21 in the same cluster is untouched.
    EXPECT_EQ(after.substr(at, 1024), std::string(1024, '\0'));
    EXPECT_EQ(after.substr(0, at), before.substr(0, at));
    EXPECT_EQ(after.substr(at + 1024), before.substr(at + 1024));
    // A rescan no longer lists the wiped record; its neighbor is still found.
    v.scan();
    EXPECT_FALSE(v.find("wipe-me.txt"));
    EXPECT_TRUE(v.find("neighbour.txt"));
}

TEST(NtfsWipe, RefusesARecordThatNoLongerHoldsTheFile)
{
    NtfsVolumeFixture v;
    v.img.add_file(20, u"first.txt", 5, resident_attr(0x80, bytes_of("1")));
    v.img.add_file(21, u"second.txt", 5, resident_attr(0x80, bytes_of("2")));
    v.finish();
    v.scan();
    FoundFile first = *v.find("first.txt");
    FoundFile second = *v.find("second.txt");
    // Record 20 is taken by a new file; record 21 by another deleted file.
    v.img.add_file(20, u"new.txt", 5, resident_attr(0x80, bytes_of("n")), false);
    v.img.add_file(21, u"other.txt", 5, resident_attr(0x80, bytes_of("o")));
    v.img.build();
    v.img.write(v.path);
    std::string before = fw::test::read_file(v.path);
    EXPECT_EQ(wipe_ntfs_file(v.app, v.host, first), FileOutcome::failed);
    EXPECT_TRUE(v.host.logged("a new file has taken it"));
    EXPECT_EQ(wipe_ntfs_file(v.app, v.host, second), FileOutcome::failed);
    EXPECT_TRUE(v.host.logged("now holds another entry"));
    // A record whose place was never known.
    FoundFile nowhere = first;
    nowhere.entry_cluster = 0;
    EXPECT_EQ(wipe_ntfs_file(v.app, v.host, nowhere), FileOutcome::failed);
    // None of the three refusals writes anything: the image is byte for byte as before.
    EXPECT_EQ(fw::test::read_file(v.path), before);
    EXPECT_FALSE(v.host.logged(" Wiped successfully"));
}

TEST(NtfsWipe, FourKilobyteSectorsAreWrittenInReaderSectors)
{
    // With 4096-byte sectors a sector holds four records, so record 21 is at offset 1024 of its
    // sector and cluster, with record 22 beside it.
    NtfsVolumeFixture v(4096, 2048, 64, 4096);
    v.img.add_file(21, u"big-sectors.txt", 5, resident_attr(0x80, bytes_of("bs")));
    v.img.add_file(22, u"after.txt", 5, resident_attr(0x80, bytes_of("af")));
    v.finish();
    v.scan();
    ASSERT_TRUE(v.find("big-sectors.txt")) << v.host.all();
    FoundFile f = *v.find("big-sectors.txt");
    EXPECT_EQ(f.entry_offset, 1024u);
    EXPECT_EQ(wipe_ntfs_file(v.app, v.host, f), FileOutcome::ok) << v.host.all();
    std::string after = fw::test::read_file(v.path);
    // Only record 21's bytes are zero. after.txt, in the same sector, is still found, so the rest
    // of the sector is intact.
    EXPECT_EQ(after.substr(static_cast<size_t>(v.img.record_offset(21)), 1024), std::string(1024, '\0'));
    v.scan();
    EXPECT_FALSE(v.find("big-sectors.txt"));
    EXPECT_TRUE(v.find("after.txt"));
}

TEST(NtfsFreeBytes, CountedFromTheVolumeBitmap)
{
    NtfsVolumeFixture v;
    v.img.allocate(10, true);
    v.finish();
    int64_t used = 0;
    // Clusters 0 to 2046 only: the boot sector's count leaves out the last sector, and with it the
    // last of the 2048 clusters.
    for (int64_t c = 0; c < 2047; ++c)
        used += v.img.cluster_used(c);
    // Free bytes are free clusters times 4096.
    EXPECT_EQ(ntfs_free_bytes(v.host, v.app.found.drives[0]), (2047 - used) * 4096);
}

// Small volumes for the fuzz target's starting corpus. Run by hand:
//   ntfs_engine_test --gtest_also_run_disabled_tests --gtest_filter='*WriteFuzzSeeds*'
TEST(NtfsFuzzSeeds, DISABLED_WriteFuzzSeeds)
{
    namespace fs = std::filesystem;
    // The same four seed volumes are written into each fuzz target's seed folder.
    for (const char* target : {"ntfs_scan_fuzz", "ntfs_recover_fuzz"}) {
        fs::path dir = fs::path(FENNOWICK_SOURCE_DIR) / "tests" / "fuzz" / "seeds" / target;
        fs::create_directories(dir);
        // 96 clusters of 512 bytes, 48 KiB, with 24 MFT records.
        auto small = [] { return NtfsImage(512, 96, 24); };
        {
            NtfsImage img = small();
            img.add_file(16, u"resident.txt", 5, resident_attr(0x80, bytes_of("hello")));
            img.build();
            img.write(dir / "resident.img");
        }
        {
            NtfsImage img = small();
            int64_t a = img.allocate(2, false);
            img.put(a, fw::test::pattern_bytes(1000, 1));
            NonResidentShape s;
            // 2 stored clusters, a hole of 3 and one more cluster. 2900 bytes end inside the sixth
            // cluster, of 3072 bytes in all.
            s.runs = {{2, a}, {3, 0}, {1, img.allocate(1, false)}};
            s.data_size = 2900;
            // A deleted folder holds the sparse file, so this seed also has a folder path to
            // build.
            img.add_dir(17, u"dir", 5, true);
            img.add_file(18, u"sparse.bin", 17, nonresident_attr(s, 512));
            img.build();
            img.write(dir / "sparse.img");
        }
        {
            NtfsImage img = small();
            std::string unit(16 * 512, 'c');
            // 16 clusters of 512 bytes make one compression unit of 8 KiB, stored compressed in
            // one cluster followed by 15 sparse.
            auto packed = fw::test::lznt1_compress(bytes_of(unit));
            int64_t a = img.allocate(1, false);
            img.put(a, std::string(packed.begin(), packed.end()));
            NonResidentShape s;
            s.runs = {{1, a}, {15, 0}};
            s.data_size = 16 * 512;
            s.flags = 1;
            s.compression_unit = 4;
            img.add_file(19, u"packed.txt", 5, nonresident_attr(s, 512));
            img.build();
            img.write(dir / "compressed.img");
        }
        {
            // Records whose data the volume cannot hold: runs that alternate
            // between two clusters, a run over the MFT, a sparse file of 1 TiB
            // and the largest size the field holds.
            NtfsImage img = small();
            int64_t a = img.allocate(1, false);
            int64_t b = img.allocate(1, false);
            NonResidentShape alternating;
            for (int i = 0; i < 40; ++i)
                alternating.runs.push_back({1, i % 2 ? b : a});
            img.add_file(16, u"alternating.bin", 5, nonresident_attr(alternating, 512));
            NonResidentShape on_mft;
            on_mft.runs = {{4, img.mft_lcn()}};
            img.add_file(17, u"on-mft.bin", 5, nonresident_attr(on_mft, 512));
            NonResidentShape sparse;
            // 2^31 clusters of 512 bytes make the same 1 TiB as 2^28 clusters of 4 KiB do above.
            sparse.runs = {{int64_t{1} << 31, 0}};
            img.add_file(18, u"sparse.bin", 5, nonresident_attr(sparse, 512));
            NonResidentShape largest;
            largest.runs = {{1, a}};
            largest.data_size = INT64_MAX;
            largest.init_size = INT64_MAX;
            img.add_file(19, u"largest.bin", 5, nonresident_attr(largest, 512));
            img.build();
            img.write(dir / "oversized.img");
        }
    }
}

TEST(NtfsScan, TheBitmapWindowCoversWholeMultiplesOfItsBits)
{
    // 512-byte sectors: 1024 bytes of window, 8192 clusters from a multiple of 8192.
    NtfsVolumeFixture v(4096, 20000);
    v.finish();
    v.attach();
    ntfs::NtfsVolume vol(v.host, v.app.found.drives[0]);
    ASSERT_TRUE(vol.open() && vol.load_mft());
    ntfs::NtfsScan scan(v.app, v.host, vol);
    // Before the first lookup: total sectors div sectors per cluster, outside the volume.
    EXPECT_EQ(scan.window_first_cluster(), (20000 * 8 - 1) / 8);
    NonResidentShape s;
    // A run of two clusters from cluster 8300.
    s.runs = {{2, 8300}};
    auto attr = nonresident_attr(s, 4096);
    ntfs::DataStream d = vol.stream_of(ntfs::Attr(attr.bytes));
    EXPECT_EQ(scan.grade_of(d), 100);
    // Grading loads the window holding cluster 8300, which starts at 8192, the multiple of 8192
    // below it.
    EXPECT_EQ(scan.window_first_cluster(), 8192);
}
