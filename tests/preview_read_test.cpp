// A look at a found file's first bytes: on FAT volumes made by mkfs.fat and
// mtools and on an NTFS volume made by mkntfs and ntfs-3g, the bytes read
// into memory are the original's first bytes, cut exactly at the limit, and
// nothing is written anywhere.
#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

#include "operations/preview_read.h"
#include "support/fat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"
#include "engine/data_sink.h"
#include "engine/fat/fat_engine.h"
#include "engine/ntfs/ntfs_engine.h"

namespace fw::test {
namespace {

namespace fs = std::filesystem;

std::string text_lines(size_t n)
{
    std::string s;
    for (int i = 1; s.size() < n; ++i)
        s += "Line " + std::to_string(i) + " of a plain text file, with some words on it.\n";
    s.resize(n);
    return s;
}

// FAT16 with 2 KiB clusters. The fragmented file fills the ten three-cluster
// holes left between live files (mtools hands out freed clusters from the
// start), so only the free-cluster rule finds all of it.
struct FatVolume {
    TempDir dir;
    fs::path img;
    std::map<std::string, std::string> content;   // name as listed -> original bytes
};
FatVolume* fat = nullptr;

void build_fat_volume()
{
    fat = new FatVolume;
    FatVolume& v = *fat;
    v.img = v.dir / "preview16.img";
    make_fat_image(v.img, 16, 32768, 4);
    std::string odd;
    for (int i = 0; i < 20; ++i) {
        const std::string n = "::/S" + std::to_string(10 + i) + ".BIN";
        put_file(v.img, n, pattern_bytes(5000, 200 + i));
        if (i % 2)
            odd += " " + n;
    }
    mtools("mdel -i " + sh_quote(v.img.string()) + odd);
    v.content["Fragmented file.bin"] = pattern_bytes(10 * 3 * 2048, 300);
    put_file(v.img, "::/Fragmented file.bin", v.content["Fragmented file.bin"]);   // first, into the holes
    v.content["Notes for later.txt"] = text_lines(5000);
    v.content["Tiny one.bin"] = pattern_bytes(1, 301);
    v.content["At the limit.bin"] = pattern_bytes(10000, 302);
    v.content["Past the limit.bin"] = pattern_bytes(10001, 303);
    v.content["Longer than four MiB.bin"] = pattern_bytes(preview_limit + 4097, 304);
    std::string del;
    for (const auto& [name, bytes] : v.content) {
        if (name != "Fragmented file.bin")
            put_file(v.img, "::/" + name, bytes);
        del += " " + sh_quote("::/" + name);
    }
    mtools("mdel -i " + sh_quote(v.img.string()) + del);
}

class FatPreviewRead : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!fat && have_fat_tools())
            build_fat_volume();
    }
    void SetUp() override
    {
        if (!fat)
            GTEST_SKIP() << "mkfs.fat, mtools or The Sleuth Kit missing";
        scan_image(scan, fat->img, "FAT");
        ASSERT_EQ(scan.result, 1) << scan.host.all();
    }
    const FoundFile& found(const std::string& name)
    {
        for (const FoundFile& f : scan.app.found.files)
            if (f.name == name)
                return f;
        throw std::runtime_error("not found: " + name);
    }
    static std::string text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

    FatScanRun scan;
};

TEST_F(FatPreviewRead, FirstBytesAreTheOriginalsCutExactlyAtTheLimit)
{
    struct Case {
        const char* name;
        size_t limit;
    } cases[] = {
        {"Notes for later.txt", preview_limit},  // whole, a text
        {"Notes for later.txt", 1},              // a limit inside the first cluster
        {"Tiny one.bin", 10000},
        {"At the limit.bin", 10000},             // as long as the limit: not cut
        {"Past the limit.bin", 10000},           // one byte more: cut
        {"Fragmented file.bin", 20000},          // cut inside its fourth piece
        {"Fragmented file.bin", preview_limit},  // whole, across the live files between its pieces
        {"Longer than four MiB.bin", preview_limit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
        const std::string& original = fat->content.at(c.name);
        EngineRun engine_run(scan.app.found);
        PreviewData d = read_file_start(engine_run, found(c.name), c.limit);
        ASSERT_TRUE(d.ok()) << d.why;
        EXPECT_EQ(d.cut, original.size() > c.limit);
        EXPECT_EQ(d.bytes.size(), std::min(original.size(), c.limit));
        EXPECT_TRUE(text(d.bytes) == original.substr(0, c.limit)) << "the bytes differ";
        EXPECT_TRUE(d.why.empty());
    }
}

// The engine itself: a full sink ends the copy after the cluster that filled
// it, as a whole copy ends, with nothing reported as a failure or a stop.
TEST_F(FatPreviewRead, AFullSinkEndsTheCopyAsAWholeOne)
{
    const FoundFile& file = found("Longer than four MiB.bin");
    TestHost host;
    MemorySink sink(10000, file.name);
    EXPECT_EQ(recover_fat_file(scan.app.run, host, file, sink), FileOutcome::ok);
    EXPECT_TRUE(sink.full());
    EXPECT_LE(sink.received(), 10000u + 2048u);
    EXPECT_EQ(sink.bytes().size(), 10000u);
    EXPECT_FALSE(host.reported_any(Message::file_error) || host.reported_any(Message::error) ||
                 host.reported_any(Message::file_stopped))
        << host.all();
}

TEST_F(FatPreviewRead, WritesNothingAnywhere)
{
    const std::string image_before = read_file(fat->img);
    TempDir cwd;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(cwd.path());
    size_t read = 0;
    for (const FoundFile& f : scan.app.found.files) {
        EngineRun engine_run(scan.app.found);
        read += read_file_start(engine_run, f).ok();
    }
    fs::current_path(old_cwd);
    EXPECT_GE(read, fat->content.size());
    EXPECT_TRUE(fs::is_empty(cwd.path()));
    EXPECT_EQ(fs::directory_iterator(fat->dir.path())->path().filename(), "preview16.img");
    EXPECT_EQ(std::distance(fs::directory_iterator(fat->dir.path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(read_file(fat->img) == image_before);
}

TEST_F(FatPreviewRead, AReadMadeForAWorkerKeepsToItsOwnVolume)
{
    const FoundFile& file = found("Past the limit.bin");
    // The drive list was replaced since the scan: the volume now stands
    // second, after another, and its letter changed.
    FoundSet& set = scan.app.found;
    keep_record_volumes(set);
    DriveInfo other = set.drives[0];
    other.letter = 'c';
    other.source.path = (fat->dir / "elsewhere.img").string();
    DriveInfo moved = set.drives[0];
    moved.letter = 'd';
    set.drives = {other, moved};
    PreviewRead read = make_preview_read(set, file, {}, 4096);
    // What the read holds is its own: the set may change before it runs.
    set.drives.clear();
    PreviewData d = read(std::stop_token{});
    ASSERT_TRUE(d.ok()) << d.why;
    EXPECT_TRUE(d.cut);
    EXPECT_TRUE(text(d.bytes) == fat->content.at("Past the limit.bin").substr(0, 4096));

    // With the volume gone from the list there is nothing to read.
    PreviewData gone = make_preview_read(set, file)(std::stop_token{});
    EXPECT_EQ(gone.outcome, PreviewData::Outcome::failed);
    EXPECT_EQ(gone.why, volume_gone_text);
    EXPECT_TRUE(gone.bytes.empty());
}

TEST_F(FatPreviewRead, StopAndFailuresAreToldApart)
{
    std::stop_source stop;
    stop.request_stop();
    PreviewData stopped = make_preview_read(scan.app.found, found("Longer than four MiB.bin"))(stop.get_token());
    EXPECT_EQ(stopped.outcome, PreviewData::Outcome::stopped);
    EXPECT_FALSE(stopped.cut);
    EXPECT_LT(stopped.bytes.size(), preview_limit);

    FoundFile broken = found("Tiny one.bin");
    broken.first_cluster = 0x7FFFFFF0;
    EngineRun engine_run(scan.app.found);
    PreviewData failed = read_file_start(engine_run, broken);
    EXPECT_EQ(failed.outcome, PreviewData::Outcome::failed);
    EXPECT_NE(failed.why.find("first cluster"), std::string::npos) << failed.why;

    FoundFile unknown = found("Tiny one.bin");
    unknown.fs_name = "HFS";
    PreviewData no_engine = read_file_start(engine_run, unknown);
    EXPECT_EQ(no_engine.outcome, PreviewData::Outcome::failed);
    EXPECT_FALSE(no_engine.why.empty());
}

// ---- NTFS, made by mkntfs and filled through ntfs-3g ----

bool ntfs_tools_ready()
{
    return is_root() && fs::exists("/dev/fuse") && have_program("mkntfs") && have_program("ntfs-3g") &&
           have_program("setfattr") && have_program("icat");
}

struct NtfsVolume {
    TempDir dir;
    fs::path img, originals;
    bool ok = false;
    std::string log;
};

const NtfsVolume& ntfs_volume()
{
    static NtfsVolume v;
    static bool built = false;
    if (!built) {
        built = true;
        v.img = v.dir / "ntfs.img";
        v.originals = v.dir / "orig";
        const std::string script = std::string(FENNOWICK_SOURCE_DIR) + "/tests/fixtures/make_ntfs_volume.sh";
        v.ok = run("bash " + sh_quote(script) + " " + sh_quote(v.img.string()) + " 4096 64 " +
                       sh_quote(v.originals.string()) + " 2>&1",
                   &v.log) == 0;
    }
    return v;
}

TEST(NtfsPreviewRead, ResidentPlainSparseAndCompressedDataReadAsTheOriginals)
{
    if (!ntfs_tools_ready())
        GTEST_SKIP() << "needs root, /dev/fuse, mkntfs, ntfs-3g, setfattr and The Sleuth Kit";
    const NtfsVolume& v = ntfs_volume();
    ASSERT_TRUE(v.ok) << v.log;
    EngineState app;
    DriveInfo d;
    d.letter = 'c';
    d.fs_name = "NTFS";
    d.selected = true;
    d.source.path = v.img.string();
    app.found.drives = {d};
    TestHost host;
    ASSERT_EQ(scan_ntfs(app.run, host), 1) << host.all();

    struct Case {
        const char* path;   // below the root, as the originals keep it
        size_t limit;
    } cases[] = {
        {"docs/small-2.txt", preview_limit},          // resident
        {"photos/trip/beach.jpg", preview_limit},     // plain runs, whole
        {"photos/trip/beach.jpg", 70000},             // cut inside a cluster
        {"sparse-b.img", preview_limit},              // sparse, longer than the limit
        {"packed/text.log", 100000},                  // compressed, cut inside a unit
        {"packed/mixed.dat", preview_limit},          // compressed with a sparse unit, whole
        {"frag/pieces-60.bin", 50000},                // fragmented
    };
    int compared = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        const std::string original = read_file(v.originals / c.path);
        const std::string name = fs::path(c.path).filename().string();
        const FoundFile* file = nullptr;
        for (const FoundFile& f : app.found.files)
            if (f.name == name)
                file = &f;
        ASSERT_TRUE(file);
        // A file some of whose clusters a newer file took is no fair test.
        std::string on_volume;
        run("icat -r " + sh_quote(v.img.string()) + " " + std::to_string(file->record_no) + " 2>/dev/null",
            &on_volume);
        if (on_volume != original)
            continue;
        EngineRun engine_run(app.found);
        PreviewData p = read_file_start(engine_run, *file, c.limit);
        ASSERT_TRUE(p.ok()) << p.why;
        EXPECT_EQ(p.cut, original.size() > c.limit);
        EXPECT_EQ(p.bytes.size(), std::min(original.size(), c.limit));
        EXPECT_TRUE(std::string(p.bytes.begin(), p.bytes.end()) == original.substr(0, c.limit)) << "bytes differ";
        ++compared;
    }
    // Most of the files keep their clusters; the newer ones take few.
    EXPECT_GE(compared, 5);

    // A full sink ends the copy within the piece (at most 1 MiB) that filled
    // it, with nothing reported as a failure or a stop.
    for (const char* name : {"beach.jpg", "text.log"}) {
        SCOPED_TRACE(name);
        const FoundFile* file = nullptr;
        for (const FoundFile& f : app.found.files)
            if (f.name == name)
                file = &f;
        ASSERT_TRUE(file);
        TestHost quiet;
        MemorySink sink(20000, file->name);
        EXPECT_EQ(recover_ntfs_file(app.run, quiet, *file, sink), FileOutcome::ok);
        EXPECT_TRUE(sink.full());
        EXPECT_LE(sink.received(), 20000u + (1u << 20));
        EXPECT_LT(sink.received(), static_cast<uint64_t>(file->size));
        EXPECT_FALSE(quiet.reported_any(Message::error) || quiet.reported_any(Message::file_stopped))
            << quiet.all();
    }
}

} // namespace
} // namespace fw::test
