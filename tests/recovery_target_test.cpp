// A recovery run never loses or endangers a file: same-named files all
// survive, nothing in the target folder is replaced, links planted there are
// not followed, a file not written whole cannot pass for a good one, a full
// target stops the run once, and one absurd size does not spoil the others.
// On FAT32 volumes made with mkfs.fat and mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <sys/mount.h>
#include <unistd.h>

#include "model/app_state.h"
#include "operations/commands.h"
#include "engine/fat/fat_engine.h"
#include "engine/target_folder.h"
#include "support/fat_fixture.h"
#include "support/tools.h"

using namespace fw;
using fw::test::EngineState;
using fw::test::read_file;
using fw::test::TempDir;
using fw::test::TestHost;
namespace fs = std::filesystem;

namespace {

// Drive c: two files of one name in two folders, a file named like drive
// d's folder, and one large file. Drive d: a third file of that name and a
// folder "Data Folder". Everything is deleted; the folders stay.
struct TwoVolumes {
    TempDir dir;
    fs::path c_img = dir / "c.img";
    fs::path d_img = dir / "d.img";
    std::map<std::string, std::string> content;   // "C:\A\Report Final.txt" -> bytes

    TwoVolumes()
    {
        using fw::test::make_fat_image;
        using fw::test::mtools;
        using fw::test::put_file;
        make_fat_image(c_img, 32, 40 * 1024, 1);
        make_fat_image(d_img, 32, 40 * 1024, 1);
        const std::string c = fw::test::sh_quote(c_img.string());
        const std::string d = fw::test::sh_quote(d_img.string());
        mtools("mmd -i " + c + " ::/A ::/B");
        mtools("mmd -i " + d + " ::/A '::/Data Folder'");
        add(c_img, 'C', "A\\Report Final.txt", fw::test::pattern_bytes(7000, 1));
        add(c_img, 'C', "B\\Report Final.txt", fw::test::pattern_bytes(9000, 2));
        add(c_img, 'C', "Data Folder", fw::test::pattern_bytes(1500, 3));
        add(c_img, 'C', "big file.bin", fw::test::pattern_bytes(3 << 20, 4));
        add(d_img, 'D', "A\\Report Final.txt", fw::test::pattern_bytes(4000, 5));
        add(d_img, 'D', "Data Folder\\inner file.txt", fw::test::pattern_bytes(2500, 6));
        for (const auto& [path, bytes] : content) {
            std::string rel = path.substr(3);
            std::replace(rel.begin(), rel.end(), '\\', '/');
            mtools("mdel -i " + (path[0] == 'C' ? c : d) + " " + fw::test::sh_quote("::/" + rel));
        }
    }

    void add(const fs::path& img, char letter, const std::string& rel, const std::string& bytes)
    {
        std::string dest = rel;
        std::replace(dest.begin(), dest.end(), '\\', '/');
        fw::test::put_file(img, "::/" + dest, bytes);
        content[std::string(1, letter) + ":\\" + rel] = bytes;
    }
};

TwoVolumes& volumes()
{
    static TwoVolumes v;
    return v;
}

// Both drives scanned, every found file checked unless `only` names some.
struct ScannedDrives {
    AppState app;
    TestHost host;
    std::stop_source stop;
    explicit ScannedDrives(const std::set<std::string>& only = {})
    {
        app.found.drives = fw::test::fat_drives(volumes().c_img, "FAT32");
        DriveInfo d = fw::test::fat_drives(volumes().d_img, "FAT32")[0];
        d.letter = 'd';
        app.found.drives.push_back(d);
        scan_selected(app, host);
        for (int32_t i = 0; i < app.found.found_count; ++i) {
            FoundFile& f = app.found.files[i];
            if (!only.empty() && !only.contains(whole(f)))
                continue;
            f.checked = 1;
            app.checked_total += f.size;
        }
    }
    static std::string whole(const FoundFile& f) { return f.path.str() + f.name; }
    UndeleteRun undelete(const fs::path& target, bool keep)
    {
        return undelete_checked(app, host, stop.get_token(), target, [keep] { return keep; });
    }
};

// Every file below `folder`, relative to it.
std::set<std::string> files_below(const fs::path& folder)
{
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory())
            out.insert(fs::relative(e.path(), folder).string());
    return out;
}

// Checks that every report is a file of its own, inside `target`, holding
// exactly the found file's bytes.
void expect_each_file_whole_and_apart(const ScannedDrives& r, const UndeleteRun& run, const fs::path& target)
{
    std::set<std::string> targets;
    for (const FileReport& fr : run.files) {
        const FoundFile& f = r.app.found.files[fr.index];
        const std::string name = ScannedDrives::whole(f);
        ASSERT_EQ(fr.outcome, FileOutcome::ok) << name << "\n" << r.host.all();
        EXPECT_TRUE(targets.insert(fr.target).second) << "two files written to " << fr.target;
        EXPECT_EQ(fs::path(fr.target).lexically_relative(target).native().rfind("..", 0), std::string::npos)
            << fr.target << " lies outside the target";
        EXPECT_TRUE(read_file(fr.target) == volumes().content.at(name)) << name << " -> " << fr.target;
        // The log names the file actually written.
        EXPECT_TRUE(r.host.logged(" Undeleted successfully: " + fr.target)) << r.host.all();
    }
}

} // namespace

class RecoveryTarget : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fw::test::have_fat_tools())
            GTEST_SKIP() << "mkfs.fat, mtools or The Sleuth Kit missing";
    }
};

TEST_F(RecoveryTarget, FilesOfOneNameAllSurviveWithAndWithoutFolders)
{
    const std::set<std::string> reports = {"C:\\A\\Report Final.txt", "C:\\B\\Report Final.txt",
                                           "D:\\A\\Report Final.txt", "C:\\Data Folder",
                                           "D:\\Data Folder\\inner file.txt"};
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keeping folders" : "flat");
        ScannedDrives r(reports);
        TempDir out;
        UndeleteRun run = r.undelete(out.path(), keep);
        ASSERT_EQ(run.files.size(), reports.size()) << r.host.all();
        expect_each_file_whole_and_apart(r, run, out.path());
        std::set<std::string> expected =
            keep ? std::set<std::string>{"A/Report Final.txt", "A/Report Final (2).txt", "B/Report Final.txt",
                                         "Data Folder", "Data Folder (2)/inner file.txt"}
                 : std::set<std::string>{"Report Final.txt", "Report Final (2).txt", "Report Final (3).txt",
                                         "Data Folder", "inner file.txt"};
        EXPECT_EQ(files_below(out.path()), expected);
    }
}

TEST_F(RecoveryTarget, NothingInTheTargetIsReplacedOrFollowed)
{
    ScannedDrives r({"C:\\A\\Report Final.txt", "C:\\B\\Report Final.txt", "C:\\Data Folder"});
    TempDir out;
    TempDir elsewhere;
    fw::test::write_file(elsewhere / "Report Final.txt", "theirs");
    fw::test::write_file(elsewhere / "victim", "victim");
    const auto outside_before = files_below(elsewhere.path());
    // An older file of the same name, a folder that is a link out of the
    // target, and a hard link to a file outside it where a file would go.
    fw::test::write_file(out / "B", "mine");
    fs::create_directory_symlink(elsewhere.path(), out / "A");
    ASSERT_EQ(::link((elsewhere / "victim").c_str(), (out / "Data Folder").c_str()), 0);

    UndeleteRun run = r.undelete(out.path(), true);
    ASSERT_EQ(run.files.size(), 3u);
    expect_each_file_whole_and_apart(r, run, out.path());
    EXPECT_EQ(read_file(out / "B"), "mine");
    EXPECT_EQ(read_file(elsewhere / "Report Final.txt"), "theirs");
    EXPECT_EQ(read_file(elsewhere / "victim"), "victim");
    EXPECT_EQ(files_below(elsewhere.path()), outside_before) << "something was written through the link";
    EXPECT_TRUE(fs::is_regular_file(out / "A (2)" / "Report Final.txt"));
    EXPECT_TRUE(fs::is_regular_file(out / "B (2)" / "Report Final.txt"));
    EXPECT_TRUE(fs::is_regular_file(out / "Data Folder (2)"));

    // The same run again into the same folder keeps the first run's files.
    ScannedDrives again({"C:\\A\\Report Final.txt"});
    UndeleteRun second = again.undelete(out.path(), true);
    ASSERT_EQ(second.files.size(), 1u);
    EXPECT_EQ(second.files[0].target, (out / "A (2)" / "Report Final (2).txt").string());
    EXPECT_TRUE(read_file(out / "A (2)" / "Report Final.txt") == volumes().content.at("C:\\A\\Report Final.txt"));
}

TEST_F(RecoveryTarget, AStoppedFileIsKeptOnlyAsPartial)
{
    // Drive d's file comes after drive c's in the run.
    ScannedDrives r({"C:\\big file.bin", "D:\\Data Folder\\inner file.txt"});
    TempDir out;
    // Stop once the large file is under way.
    int events = 0;
    r.host.on_events = [&] {
        if (++events == 100)
            r.stop.request_stop();
    };
    UndeleteRun run = r.undelete(out.path(), false);
    ASSERT_EQ(run.files.size(), 1u) << r.host.all();
    EXPECT_TRUE(run.interrupted);
    EXPECT_EQ(run.files[0].outcome, FileOutcome::interrupted);
    EXPECT_FALSE(fs::exists(out / "big file.bin")) << "a part of the file under its own name";
    EXPECT_EQ(run.files[0].target, (out / "big file.bin.partial").string());
    const std::string part = read_file(out / "big file.bin.partial");
    const std::string& whole = volumes().content.at("C:\\big file.bin");
    EXPECT_GT(part.size(), 0u);
    EXPECT_LT(part.size(), whole.size());
    EXPECT_TRUE(part == whole.substr(0, part.size()));
    EXPECT_TRUE(r.host.logged("kept in " + (out / "big file.bin.partial").string())) << r.host.all();
    for (const auto& f : r.app.found.files) {
        if (f.name == "inner file.txt") {
            EXPECT_EQ(f.checked, 1) << "the file not reached stays checked";
        }
    }
}

TEST_F(RecoveryTarget, ARefusedFileLeavesNothingBehind)
{
    ScannedDrives r({"C:\\Data Folder"});
    for (auto& f : r.app.found.files)
        if (f.name == "Data Folder")
            f.first_cluster = 1;   // outside the data region: refused before a byte is written
    TempDir out;
    UndeleteRun run = r.undelete(out.path(), false);
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_EQ(run.files[0].outcome, FileOutcome::failed);
    EXPECT_TRUE(run.files[0].target.empty());
    EXPECT_TRUE(files_below(out.path()).empty());
}

TEST_F(RecoveryTarget, AnUnusableTargetIsSaidOnceBeforeTheRun)
{
    ScannedDrives r({"C:\\A\\Report Final.txt", "C:\\B\\Report Final.txt"});
    TempDir out;
    UndeleteRun run = r.undelete(out / "missing", false);
    EXPECT_TRUE(run.target_unusable);
    EXPECT_TRUE(run.files.empty());
    int errors = 0;
    for (const auto& l : r.host.lines)
        errors += l.msg.find("missing") != std::string::npos;
    EXPECT_EQ(errors, 1) << r.host.all();
    EXPECT_FALSE(fs::exists(out / "missing"));
    for (const auto& f : r.app.found.files) {
        if (f.name == "Report Final.txt" && f.path.str().starts_with("C:")) {
            EXPECT_EQ(f.checked, 1) << "nothing was tried, so nothing loses its check mark";
        }
    }
}

TEST_F(RecoveryTarget, AHugeSizeSpoilsOnlyItsOwnFile)
{
    ScannedDrives r({"C:\\A\\Report Final.txt", "C:\\B\\Report Final.txt", "C:\\Data Folder"});
    for (auto& f : r.app.found.files)
        if (f.name == "Data Folder")
            f.size = INT64_MAX;
    TempDir out;
    UndeleteRun run = r.undelete(out.path(), true);
    EXPECT_FALSE(run.nothing_to_do) << r.host.all();
    ASSERT_EQ(run.files.size(), 3u);
    int ok = 0;
    for (const FileReport& fr : run.files) {
        const FoundFile& f = r.app.found.files[fr.index];
        if (f.name == "Data Folder") {
            EXPECT_EQ(fr.outcome, FileOutcome::failed);
        } else {
            ++ok;
            EXPECT_EQ(fr.outcome, FileOutcome::ok);
            EXPECT_TRUE(read_file(fr.target) == volumes().content.at(ScannedDrives::whole(f)));
        }
    }
    EXPECT_EQ(ok, 2);
}

TEST_F(RecoveryTarget, AFullTargetStopsTheRunOnce)
{
    if (!fw::test::is_root())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir out;
    ASSERT_EQ(::mount("tmpfs", out.path().c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    struct Unmount {
        const fs::path& p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{out.path()};

    ScannedDrives r({"C:\\Data Folder", "C:\\big file.bin", "D:\\A\\Report Final.txt"});
    UndeleteRun run = r.undelete(out.path(), false);
    EXPECT_TRUE(run.out_of_space);
    ASSERT_EQ(run.files.size(), 2u) << "the run goes on after the disk is full\n" << r.host.all();
    EXPECT_EQ(run.files[0].outcome, FileOutcome::ok);
    EXPECT_EQ(run.files[1].outcome, FileOutcome::failed);
    EXPECT_FALSE(fs::exists(out / "big file.bin"));
    int full = 0;
    for (const auto& l : r.host.lines)
        full += l.msg.find("no space left in") != std::string::npos;
    EXPECT_EQ(full, 1) << r.host.all();
    for (const auto& f : r.app.found.files) {
        if (f.name == "Report Final.txt" && f.path == "D:\\A\\") {
            EXPECT_EQ(f.checked, 1) << "the file not reached stays checked";
        }
    }
}

TEST(TargetNames, NumberedNamesKeepTheExtensionAndTheLimit)
{
    struct Case {
        std::string name;
        int n;
        std::string want;
    } cases[] = {
        {"Report Final.txt", 1, "Report Final.txt"},
        {"Report Final.txt", 2, "Report Final (2).txt"},
        {"archive.tar.gz", 3, "archive.tar (3).gz"},
        {".profile", 2, ".profile (2)"},
        {"README", 12, "README (12)"},
        {"x.averyveryverylongextension", 2, "x.averyveryverylongextension (2)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TargetFolder::numbered_name(c.name, c.n), c.want);
    // At the 255-byte limit the stem gives way, never inside a character.
    std::string wide;
    for (int i = 0; i < 84; ++i)
        wide += "\xE6\x96\x87";   // 3 bytes each: 252 bytes
    std::string numbered = TargetFolder::numbered_name(wide + ".txt", 7);
    EXPECT_LE(numbered.size(), 255u);
    EXPECT_TRUE(numbered.ends_with(" (7).txt")) << numbered;
    EXPECT_EQ((numbered.size() - 8) % 3, 0u) << "cut inside a character";
}
