// The NTFS engine on volumes made by mkntfs and filled through ntfs-3g, with
// The Sleuth Kit as an independent oracle: every deleted regular file that
// fls lists must be found with the same name, size and folder, and every file
// whose bytes icat still gives back intact must be recovered byte-exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "model/app_state.h"
#include "operations/commands.h"
#include "engine/ntfs/ntfs_engine.h"
#include "engine/ntfs/ntfs_volume.h"
#include "support/engine_state.h"
#include "support/test_host.h"
#include "support/tools.h"
#include "volume/mounts.h"

using namespace fw;
using fw::test::EngineState;
namespace fs = std::filesystem;
using fw::test::run;
using fw::test::sh_quote;

namespace {

bool tools_ready()
{
    return fw::test::is_root() && fs::exists("/dev/fuse") && fw::test::have_program("mkntfs") &&
           fw::test::have_program("ntfs-3g") && fw::test::have_program("setfattr") &&
           fw::test::have_program("fls") && fw::test::have_program("icat");
}

struct BuiltVolume {
    fs::path image;
    fs::path originals;
    bool ok = false;
};

// One volume per cluster size, built once for the whole run.
fw::test::TempDir& work_dir()
{
    static fw::test::TempDir dir;
    return dir;
}

const BuiltVolume& volume_for(int cluster_size)
{
    static std::map<int, BuiltVolume> built;
    auto it = built.find(cluster_size);
    if (it != built.end())
        return it->second;
    BuiltVolume v;
    std::string tag = std::to_string(cluster_size);
    v.image = work_dir() / ("ntfs-" + tag + ".img");
    v.originals = work_dir() / ("orig-" + tag);
    int size_mb = cluster_size > 4096 ? 256 : 64;
    std::string script = std::string(FENNOWICK_SOURCE_DIR) + "/tests/fixtures/make_ntfs_volume.sh";
    std::string out;
    v.ok = run("bash " + sh_quote(script) + " " + sh_quote(v.image.string()) + " " + tag + " " +
                   std::to_string(size_mb) + " " + sh_quote(v.originals.string()) + " 2>&1",
               &out) == 0;
    if (!v.ok)
        ADD_FAILURE() << "building the volume failed:\n" << out;
    return built.emplace(cluster_size, v).first->second;
}

struct FlsEntry {
    uint32_t inode;
    std::string path;   // "a/b/name" as fls prints it
    int64_t size;
};

// Deleted regular files as fls lists them, without reallocated entries,
// nameless orphan records and alternate data streams.
std::vector<FlsEntry> fls_deleted(const fs::path& image)
{
    std::string out;
    run("fls -r -d -p -l " + sh_quote(image.string()), &out);
    std::vector<FlsEntry> entries;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream cols(line);
        std::string c;
        while (std::getline(cols, c, '\t'))
            f.push_back(c);
        if (f.size() < 7 || (f[0].rfind("-/r * ", 0) != 0 && f[0].rfind("r/r * ", 0) != 0))
            continue;
        bool system = f[1].rfind("$", 0) == 0 && f[1].rfind("$OrphanFiles/", 0) != 0;
        if (f[0].find("(realloc)") != std::string::npos || f[1].find(':') != std::string::npos ||
            f[1].find("OrphanFile-") != std::string::npos || system)
            continue;
        FlsEntry e;
        e.inode = static_cast<uint32_t>(std::stoul(f[0].substr(6)));
        e.path = f[1];
        e.size = std::stoll(f[6]);
        entries.push_back(e);
    }
    return entries;
}

std::string icat(const fs::path& image, uint32_t inode)
{
    std::string out;
    run("icat -r " + sh_quote(image.string()) + " " + std::to_string(inode) + " 2>/dev/null", &out);
    return out;
}

// "C:\a\b\" + name to "a/b/name".
std::string relative_path(const FoundFile& f)
{
    std::string rel = f.path.size() > 3 ? f.path.str().substr(3) : "";
    for (char& c : rel)
        if (c == '\\')
            c = '/';
    return rel + f.name;
}

class NtfsRealVolume : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (!tools_ready())
            GTEST_SKIP() << "needs root, /dev/fuse, mkntfs, ntfs-3g, setfattr and The Sleuth Kit";
        vol = &volume_for(GetParam());
        ASSERT_TRUE(vol->ok);
        DriveInfo d;
        d.letter = 'c';
        d.fs_name = "NTFS";
        d.selected = true;
        d.source.path = vol->image.string();
        app.found.drives = {d};
        EngineRun run(app.found);
        ASSERT_EQ(scan_ntfs(run, host), 1) << host.all();
    }

    const FoundFile* by_record(uint32_t n) const
    {
        for (const auto& f : app.found.files)
            if (f.record_no == n)
                return &f;
        return nullptr;
    }
    const FoundFile* by_name(const std::string& name) const
    {
        for (const auto& f : app.found.files)
            if (f.name == name)
                return &f;
        return nullptr;
    }
    const FoundFile* by_path(const std::string& rel) const
    {
        for (const auto& f : app.found.files)
            if (relative_path(f) == rel)
                return &f;
        return nullptr;
    }

    const BuiltVolume* vol = nullptr;
    AppState app;
    fw::test::TestHost host;
};

} // namespace

TEST_P(NtfsRealVolume, ListsWhatTheSleuthKitListsWithNameSizeAndFolder)
{
    std::vector<FlsEntry> deleted = fls_deleted(vol->image);
    ASSERT_GT(deleted.size(), 20u);
    size_t with_folder = 0;
    for (const FlsEntry& e : deleted) {
        const FoundFile* f = by_record(e.inode);
        ASSERT_TRUE(f) << "not listed: " << e.inode << " " << e.path;
        std::string base = e.path.substr(e.path.rfind('/') + 1);
        EXPECT_EQ(f->name, base) << e.path;
        EXPECT_EQ(f->size, e.size) << e.path;
        if (e.path.rfind("$OrphanFiles/", 0) != 0) {
            EXPECT_EQ(relative_path(*f), e.path);
            ++with_folder;
        }
    }
    EXPECT_GT(with_folder, 10u);
    // The files of one folder share one path text rather than each a copy.
    std::unordered_map<uint32_t, const FoundFile*> first_in_folder;
    for (const FoundFile& f : app.found.files) {
        auto [first, fresh] = first_in_folder.emplace(f.parent_key, &f);
        if (!fresh) {
            EXPECT_TRUE(f.path.shares_with(first->second->path)) << f.name;
        }
    }
    EXPECT_LT(first_in_folder.size(), app.found.files.size());
    // A file of a deleted folder: its folder is still named, though the
    // records of folders further up may have been taken by new files since.
    const FoundFile* unit = by_name("unit7.o");
    ASSERT_TRUE(unit);
    EXPECT_TRUE(unit->path.str().ends_with("\\obj\\")) << unit->path;
    EXPECT_TRUE(by_path("résumé-日本語.txt"));
    EXPECT_TRUE(by_path("docs/" + std::string(200, 'a') + ".dat"));
    EXPECT_TRUE(by_path("docs/name with spaces & (brackets).doc"));
}

TEST_P(NtfsRealVolume, RecoversEveryIntactFileByteExact)
{
    fs::path out = work_dir() / ("out-" + std::to_string(GetParam()));
    fs::create_directories(out);
    // Originals by their path on the volume, and by name for files whose
    // folders lost their names (every name on these volumes is unique).
    std::map<std::string, std::string> by_file_name;
    for (const auto& e : fs::recursive_directory_iterator(vol->originals))
        if (e.is_regular_file())
            by_file_name[e.path().filename().string()] = fs::relative(e.path(), vol->originals).string();
    // Every file still intact is checked, then all are recovered in one run,
    // as the window and fennowick-cli do: the run keeps its volume open.
    std::map<int32_t, std::pair<std::string, std::string>> wanted;   // index -> (rel, bytes)
    for (size_t i = 0; i < app.found.files.size(); ++i) {
        FoundFile& f = app.found.files[i];
        std::string rel = relative_path(f);
        if (!fs::is_regular_file(vol->originals / rel) && by_file_name.count(f.name))
            rel = by_file_name[f.name];
        fs::path original = vol->originals / rel;
        if (!fs::is_regular_file(original))
            continue;
        std::string want = fw::test::read_file(original);
        // The oracle decides what is still intact on the volume.
        if (icat(vol->image, f.record_no) != want)
            continue;
        f.checked = 1;
        wanted[static_cast<int32_t>(i)] = {rel, want};
    }
    std::map<int32_t, FileReport> reports;
    UndeleteRun r = undelete_checked(
        app, host, {}, out, [] { return false; }, [&](const FileReport& rep) { reports[rep.index] = rep; });
    EXPECT_FALSE(r.interrupted);
    size_t compared = 0;
    std::vector<std::string> kinds_seen;
    for (const auto& [index, file] : wanted) {
        const auto& [rel, want] = file;
        ASSERT_TRUE(reports.count(index)) << rel;
        EXPECT_EQ(reports[index].outcome, FileOutcome::ok) << rel << host.all();
        EXPECT_TRUE(fw::test::read_file(reports[index].target) == want) << "differs: " << rel;
        EXPECT_EQ(app.found.files[index].grade, 100) << rel;
        ++compared;
        kinds_seen.push_back(rel);
    }
    EXPECT_GE(compared, 15u);
    auto seen = [&](const std::string& rel) {
        return std::find(kinds_seen.begin(), kinds_seen.end(), rel) != kinds_seen.end();
    };
    EXPECT_TRUE(seen("docs/small-2.txt"));          // resident
    EXPECT_TRUE(seen("photos/trip/beach.jpg"));     // large
    EXPECT_TRUE(seen("sparse-a.vdi"));              // sparse, holes of 32 and of 5 clusters
    EXPECT_TRUE(seen("sparse-b.img"));
    EXPECT_TRUE(seen("frag/pieces-25.bin"));        // fragmented
    EXPECT_TRUE(seen("frag/pieces-60.bin"));
    EXPECT_TRUE(seen("tmp/build/obj/unit12.o"));    // in a deleted folder
    if (GetParam() <= 4096) {
        EXPECT_TRUE(seen("packed/text.log"));       // compressed
        EXPECT_TRUE(seen("packed/mixed.dat"));      // compressed with sparse units
        EXPECT_TRUE(seen("packed/random.bin"));     // units stored uncompressed
        EXPECT_TRUE(seen("packed/inner/notes.txt"));
    }
}

TEST_P(NtfsRealVolume, FragmentedFilesReallyAre)
{
    const FoundFile* f = by_path("frag/pieces-60.bin");
    ASSERT_TRUE(f);
    ntfs::NtfsVolume v(host, app.found.drives[0]);
    ASSERT_TRUE(v.open() && v.load_mft());
    std::vector<uint8_t> rec(static_cast<size_t>(v.record_size));
    ASSERT_TRUE(v.read_file_record(f->record_no, rec).ok);
    ntfs::DataStream s = v.stream_of(rec, f->record_no, ntfs::at_data);
    EXPECT_GE(s.runs.size(), 10u);
}

// A recovery run keeps its volume open from file to file, yet reads each
// file's record as the volume holds it when that file's turn comes: a record
// taken by a new file during the run is refused, not recovered from what an
// earlier read left in memory.
TEST_P(NtfsRealVolume, RunReadsEachRecordWhenItsTurnComes)
{
    fs::path copy = work_dir() / ("turn-" + std::to_string(GetParam()) + ".img");
    fs::copy_file(vol->image, copy, fs::copy_options::overwrite_existing);
    app.found.drives[0].source.path = copy.string();
    // Two deleted files whose records lie side by side, where one read of
    // the MFT would bring both.
    int32_t first = -1;
    for (size_t i = 0; i + 1 < app.found.files.size() && first < 0; ++i)
        if (app.found.files[i + 1].record_no == app.found.files[i].record_no + 1 && app.found.files[i].size > 0)
            first = static_cast<int32_t>(i);
    ASSERT_GE(first, 0);
    FoundFile& a = app.found.files[first];
    FoundFile& b = app.found.files[first + 1];
    a.checked = b.checked = 1;
    const int64_t cluster_size = GetParam();
    const int64_t b_flags = b.entry_cluster * cluster_size + b.entry_offset + 22;

    fs::path out = work_dir() / ("turn-out-" + std::to_string(GetParam()));
    fs::create_directories(out);
    std::vector<FileReport> reports;
    undelete_checked(app, host, {}, out, [] { return false; }, [&](const FileReport& rep) {
        reports.push_back(rep);
        if (reports.size() == 1) {
            // After the first file, the second's record is marked in use.
            std::fstream img(copy, std::ios::in | std::ios::out | std::ios::binary);
            img.seekg(b_flags);
            char flags = 0;
            img.read(&flags, 1);
            flags = static_cast<char>(flags | 1);
            img.seekp(b_flags);
            img.write(&flags, 1);
        }
    });
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].outcome, FileOutcome::ok) << host.all();
    EXPECT_EQ(reports[1].outcome, FileOutcome::failed) << host.all();
    EXPECT_TRUE(host.logged("now belongs to another file"));
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsRealVolume, ::testing::Values(512, 4096, 65536));

TEST(NtfsRealWipe, WipesOnlyUnmountedVolumesAndTheFileIsGone)
{
    if (!tools_ready())
        GTEST_SKIP() << "needs root, /dev/fuse, mkntfs, ntfs-3g and The Sleuth Kit";
    const BuiltVolume& built = volume_for(4096);
    ASSERT_TRUE(built.ok);
    fs::path copy = work_dir() / "wipe.img";
    fs::copy_file(built.image, copy, fs::copy_options::overwrite_existing);

    EngineState app;
    fw::test::TestHost host;
    DriveInfo d;
    d.letter = 'c';
    d.fs_name = "NTFS";
    d.source.path = copy.string();
    app.found.drives = {d};
    scan_ntfs(app, host);
    FoundFile* target = nullptr;
    for (auto& f : app.found.files)
        if (f.name == "q1.pdf")
            target = &f;
    ASSERT_TRUE(target);

    // Mounted read-write: refused, nothing written.
    fs::path mnt = work_dir() / "mnt";
    fs::create_directories(mnt);
    ASSERT_EQ(run("ntfs-3g " + sh_quote(copy.string()) + " " + sh_quote(mnt.string())), 0);
    ASSERT_TRUE(mount_state(d.source).read_write);
    std::string before = fw::test::read_file(copy);
    EXPECT_EQ(wipe_ntfs_file(app, host, *target), FileOutcome::failed);
    EXPECT_TRUE(host.logged("mounted read-write"));
    run("umount " + sh_quote(mnt.string()));
    EXPECT_EQ(fw::test::read_file(copy), before);

    EXPECT_EQ(wipe_ntfs_file(app, host, *target), FileOutcome::ok) << host.all();
    for (const FlsEntry& e : fls_deleted(copy))
        EXPECT_NE(e.inode, target->record_no) << e.path;
    EngineState again;
    again.found.drives = app.found.drives;
    scan_ntfs(again, host);
    for (const auto& f : again.found.files)
        EXPECT_NE(f.name, "q1.pdf");
    EXPECT_EQ(again.found.found_count, app.found.found_count - 1);
    // The volume is still sound for ntfs-3g.
    EXPECT_EQ(run("ntfs-3g -o ro " + sh_quote(copy.string()) + " " + sh_quote(mnt.string())), 0);
    EXPECT_TRUE(fs::exists(mnt / "photos" / "trip" / "dunes.jpg"));
    run("umount " + sh_quote(mnt.string()));
}

// An image cut short of what its boot sector says: the scan says so once,
// files with clusters past the cut are graded an error (they cannot be read),
// and the grade of every file before it is what the whole image gives.
TEST(NtfsRealCutShort, WarnsOnceAndGradesWhatLiesPastTheEndAsAnError)
{
    if (!tools_ready())
        GTEST_SKIP() << "needs root, /dev/fuse, mkntfs, ntfs-3g and The Sleuth Kit";
    const BuiltVolume& built = volume_for(4096);
    ASSERT_TRUE(built.ok);
    DriveInfo d;
    d.letter = 'c';
    d.fs_name = "NTFS";
    d.source.path = built.image.string();
    EngineState whole;
    fw::test::TestHost host;
    whole.found.drives = {d};
    ASSERT_EQ(scan_ntfs(whole, host), 1);
    EXPECT_FALSE(host.logged("shorter than its boot sector says")) << host.all();

    // The clusters of each found file, and where the MFT and the volume
    // bitmap end: the cut goes past both, so the scan still reads them.
    ntfs::NtfsVolume vol(host, whole.found.drives[0]);
    ASSERT_TRUE(vol.open());
    ASSERT_TRUE(vol.load_mft());
    auto end_of = [](const ntfs::DataStream& s) {
        int64_t end = 0;
        for (const ntfs::Run& r : s.runs)
            if (!r.sparse())
                end = std::max(end, r.lcn + r.length);
        return end;
    };
    std::vector<uint8_t> rec(static_cast<size_t>(vol.record_size));
    ASSERT_TRUE(vol.read_file_record(ntfs::mft_record_bitmap, rec).ok);
    const int64_t metadata_end = std::max(end_of(vol.mft_data), end_of(vol.stream_of(rec, ntfs::mft_record_bitmap, ntfs::at_data)));
    std::map<uint32_t, int64_t> file_end;
    std::vector<int64_t> ends;
    for (const FoundFile& f : whole.found.files) {
        ASSERT_TRUE(vol.read_file_record(f.record_no, rec).ok);
        file_end[f.record_no] = end_of(vol.stream_of(rec, f.record_no, ntfs::at_data));
        if (file_end[f.record_no] > metadata_end)
            ends.push_back(file_end[f.record_no]);
    }
    ASSERT_GE(ends.size(), 2u) << "no files lie past the MFT and the bitmap";
    std::sort(ends.begin(), ends.end());
    const int64_t cut = ends[ends.size() / 2];   // in clusters

    fs::path copy = work_dir() / "cut.img";
    fs::copy_file(built.image, copy, fs::copy_options::overwrite_existing);
    ASSERT_EQ(run("truncate -s " + std::to_string(cut * vol.cluster_size()) + " " + sh_quote(copy.string())), 0);
    EngineState cut_app;
    fw::test::TestHost cut_host;
    d.source.path = copy.string();
    cut_app.found.drives = {d};
    ASSERT_EQ(scan_ntfs(cut_app, cut_host), 1);
    int warnings = 0;
    for (const auto& l : cut_host.lines)
        warnings += l.msg.find("drive c: is shorter than its boot sector says") != std::string::npos;
    EXPECT_EQ(warnings, 1) << cut_host.all();

    ASSERT_EQ(cut_app.found.found_count, whole.found.found_count);
    int past = 0;
    int before = 0;
    for (int32_t i = 0; i < whole.found.found_count; ++i) {
        const FoundFile& w = whole.found.files[i];
        const FoundFile& c = cut_app.found.files[i];
        ASSERT_EQ(w.record_no, c.record_no);
        if (file_end[w.record_no] > cut) {
            EXPECT_EQ(c.grade, grade_error) << c.name;
            ++past;
        } else {
            EXPECT_EQ(c.grade, w.grade) << c.name;
            ++before;
        }
    }
    EXPECT_GT(past, 0);
    EXPECT_GT(before, 0);
}
