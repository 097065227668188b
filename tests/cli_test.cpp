// fennowick-cli end to end: errors and exit codes, the JSON shape, and the
// commands on FAT volumes made with mkfs.fat and mtools.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "model/lang_text.h"
#include "support/cli_runner.h"
#include "support/ntfs_image.h"
#include "support/tools.h"

using fw::test::CliResult;
using fw::test::run;
using fw::test::run_cli;
using fw::test::sh_quote;
using fw::test::TempDir;
using nlohmann::json;

namespace {

// This prefix goes before each mtools call in the shell commands below, so the variables apply
// only to that one command.
const std::string mtools_env = "MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8";

// A FAT32 image with two deleted files (one in a deleted folder) and one
// that stays; every file's bytes are kept for comparison.
struct FatVolume {
    // dir is declared before img, which is built from it. Members are initialised in declaration
    // order, so moving dir below img would use it before it exists.
    TempDir dir;
    std::filesystem::path img = dir / "vol.img";
    // The file contents are kept in memory so that recovered files can be compared byte for byte.
    std::string alpha = fw::test::pattern_bytes(5000, 1);
    std::string beta = fw::test::pattern_bytes(70000, 2);
    std::string keep = fw::test::pattern_bytes(3000, 3);

    FatVolume()
    {
        auto i = sh_quote(img.string());
        fw::test::write_file(dir / "alpha report.txt", alpha);
        fw::test::write_file(dir / "beta-archive.bin", beta);
        fw::test::write_file(dir / "keep-this.dat", keep);
        // The chain runs in order, and && stops at the first failure. It makes a FAT32 image of
        // 65536 KiB blocks with one sector per cluster. It creates Docs, copies keep-this.dat and
        // alpha to the root and beta into Docs. Then it deletes alpha and removes the whole Docs
        // tree, so beta ends up deleted inside a deleted folder.
        std::string cmd = "mkfs.fat -C -F 32 -s 1 " + i + " 65536 >/dev/null && " + mtools_env + " mmd -i " + i +
                          " ::/Docs && " + mtools_env + " mcopy -i " + i + " " + sh_quote((dir / "keep-this.dat").string()) +
                          " ::/ && " + mtools_env + " mcopy -i " + i + " " + sh_quote((dir / "alpha report.txt").string()) +
                          " ::/ && " + mtools_env + " mcopy -i " + i + " " + sh_quote((dir / "beta-archive.bin").string()) +
                          " ::/Docs/ && " + mtools_env + " mdel -i " + i + " " + sh_quote("::/alpha report.txt") + " && " + mtools_env +
                          " mdeltree -i " + i + " ::/Docs";
        // This throws out of the first call to fat_volume, so every test that uses the volume
        // fails at that point instead of running on a half-built image.
        if (run(cmd) != 0)
            throw std::runtime_error("cannot build the FAT test volume");
    }
};

FatVolume& fat_volume()
{
    // The volume is built on first use and shared by every test that calls this. Tests that wipe
    // work on a copy, so the image stays as built.
    static FatVolume v;
    return v;
}

// This returns the first entry of doc["files"] with that name, or nullptr. The pointer points into
// doc, so it must not outlive it.
const json* file_named(const json& doc, const std::string& name)
{
    for (const auto& f : doc["files"])
        if (f["name"] == name)
            return &f;
    return nullptr;
}

} // namespace

// Each of three choices is a usage error with exit 2: both --all and --id, neither of them, and an
// id that no record has. The message for the unknown id must name it.
TEST(CliErrors, RecoverNeedsExactlyOneWayToChooseFiles)
{
    auto& v = fat_volume();
    TempDir out;
    CliResult both = run_cli({"recover", "--out", out.path().string(), "--all", "--id", "c:1", v.img.string()});
    EXPECT_EQ(both.code, 2) << both.err;
    CliResult none = run_cli({"recover", "--out", out.path().string(), v.img.string()});
    EXPECT_EQ(none.code, 2) << none.err;
    CliResult unknown = run_cli({"recover", "--out", out.path().string(), "--id", "c:99999", v.img.string()});
    EXPECT_EQ(unknown.code, 2) << unknown.err;
    EXPECT_NE(unknown.err.find("c:99999"), std::string::npos);
}

TEST(CliHelp, EveryCommandHasHelpAndTheExitCodes)
{
    // The empty string stands for the program's own --help with no subcommand. Every help text
    // must carry the line that lists the exit codes.
    for (std::string cmd : {"", "drives", "list", "recover", "wipe", "read-mft", "read-sector", "types"}) {
        std::vector<std::string> args;
        if (!cmd.empty())
            args.push_back(cmd);
        args.push_back("--help");
        CliResult r = run_cli(args);
        EXPECT_EQ(r.code, 0) << cmd;
        EXPECT_NE(r.out.find("Exit codes: 0 all done, 1 some files failed, 2 usage error"), std::string::npos) << cmd;
    }
    CliResult v = run_cli({"--version"});
    EXPECT_EQ(v.code, 0);
    // rfind with position 0 can only match at the start, so comparing the result with 0 is a
    // starts-with check.
    EXPECT_EQ(v.out.rfind("Fennowick ", 0), 0u) << v.out;
}

TEST(CliList, JsonShapeOfDrivesAndFiles)
{
    auto& v = fat_volume();
    CliResult r = run_cli({"list", "--json", v.img.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    json doc = json::parse(r.out);
    ASSERT_EQ(doc["drives"].size(), 1u);
    const json& d = doc["drives"][0];
    for (const char* k : {"letter", "source", "offset", "fs_name", "total_bytes", "free_bytes", "cluster_size"})
        EXPECT_TRUE(d.contains(k)) << k;
    // Checking the count as well as each key means an extra key also fails the test.
    EXPECT_EQ(d.size(), 7u);
    EXPECT_EQ(d["letter"], "c");
    EXPECT_EQ(d["fs_name"], "FAT32");
    // mkfs.fat's size is in 1024-byte blocks, so 65536 blocks make 64 MiB, which is 67108864
    // bytes.
    EXPECT_EQ(d["total_bytes"], 65536 * 1024);
    // One sector per cluster (-s 1) with 512-byte sectors gives 512-byte clusters.
    EXPECT_EQ(d["cluster_size"], 512);

    const json* a = file_named(doc, "alpha report.txt");
    const json* b = file_named(doc, "beta-archive.bin");
    ASSERT_TRUE(a && b) << r.out;
    for (const char* k : {"id", "drive", "record_no", "carved", "name", "path", "size", "grade", "status", "created",
                          "modified", "first_cluster", "parent_key", "entry_cluster", "entry_offset"})
        EXPECT_TRUE(a->contains(k)) << k;
    // Fifteen keys exactly, as for the drive; carved files are listed with the same keys, and for
    // these the flag is false.
    EXPECT_EQ(a->size(), 15u);
    EXPECT_EQ((*a)["carved"], false);
    // The id is the drive letter, a colon and the record number, e.g. "c:7" for record 7.
    EXPECT_EQ((*a)["id"], "c:" + std::to_string((*a)["record_no"].get<int>()));
    EXPECT_EQ((*a)["drive"], "c");
    // alpha was deleted in the root. beta's path still names Docs, even though that folder was
    // deleted too.
    EXPECT_EQ((*a)["path"], "C:\\");
    EXPECT_EQ((*a)["size"], 5000);
    EXPECT_EQ((*a)["grade"], 100);
    EXPECT_EQ((*a)["status"], "Very Good");
    EXPECT_TRUE((*a)["modified"].is_string());
    // Nineteen characters fit a "YYYY-MM-DDTHH:MM:SS" stamp. A later test compares its first 16
    // with the output of date.
    EXPECT_EQ((*a)["modified"].get<std::string>().size(), 19u);
    EXPECT_EQ((*b)["path"], "C:\\Docs\\");
    EXPECT_EQ((*b)["size"], 70000);
    // Only deleted entries are listed, so keep-this.dat, which is still on the volume, must be
    // absent.
    EXPECT_EQ(file_named(doc, "keep-this.dat"), nullptr) << "a file that was not deleted is never listed";
}

TEST(CliList, AnEmptyVolumeGivesAnEmptyListAndExitsZero)
{
    TempDir dir;
    auto img = dir / "empty.img";
    // This is a FAT16 image with no files ever written to it.
    ASSERT_EQ(run("mkfs.fat -C -F 16 " + sh_quote(img.string()) + " 20000 >/dev/null"), 0);
    CliResult r = run_cli({"list", "--json", img.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    json doc = json::parse(r.out);
    EXPECT_TRUE(doc["files"].is_array());
    EXPECT_TRUE(doc["files"].empty());
    CliResult t = run_cli({"list", img.string()});
    EXPECT_EQ(t.code, 0);
    // Even with no rows, the table prints its header line.
    EXPECT_NE(t.out.find("Filename"), std::string::npos) << "the table keeps its header";
}

// Without --keep-folders, both files land directly in the target folder. With it, beta is written
// under Docs, as its path on the volume says.
TEST(CliRecover, WritesTheChosenFilesWithAndWithoutFolders)
{
    auto& v = fat_volume();
    {
        TempDir out;
        CliResult r = run_cli({"recover", "--out", out.path().string(), "--all", v.img.string()});
        ASSERT_EQ(r.code, 0) << r.err << r.out;
        EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(out / "alpha report.txt"), v.alpha));
        EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(out / "beta-archive.bin"), v.beta));
        EXPECT_NE(r.out.find(" Undeleted successfully: "), std::string::npos) << r.out;
        // 75000 is alpha's 5000 bytes plus beta's 70000.
        EXPECT_NE(r.out.find("Recovered 2 files, 75000 bytes"), std::string::npos) << r.out;
    }
    {
        TempDir out;
        CliResult r = run_cli({"recover", "--out", out.path().string(), "--keep-folders", "--all", v.img.string()});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(out / "Docs" / "beta-archive.bin"), v.beta));
        EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(out / "alpha report.txt"), v.alpha));
    }
}

TEST(CliReadSector, SavesTheFirst512Bytes)
{
    auto& v = fat_volume();
    TempDir out;
    // With no other option, read-sector copies the first 512 bytes of the source, checked against
    // the image's own first 512.
    CliResult r = run_cli({"read-sector", "--out", (out / "s0.bin").string(), v.img.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(out / "s0.bin"), fw::test::read_file(v.img).substr(0, 512)));
}

// The source has no file system at all, and read-sector must still copy its first 512 bytes.
TEST(CliReadSector, SavesTheFirstSectorOfASourceWithoutAFileSystemToo)
{
    TempDir dir;
    std::string junk = fw::test::pattern_bytes(4096, 77);
    fw::test::write_file(dir / "junk.img", junk);
    CliResult r = run_cli({"read-sector", "--out", (dir / "s0.bin").string(), (dir / "junk.img").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(dir / "s0.bin"), junk.substr(0, 512)));
}

namespace {

// Rows of `list --csv`, header first; fields split with RFC 4180 quoting.
std::vector<std::vector<std::string>> parse_csv(const std::string& text)
{
    // Parsing starts with one empty row. Each CRLF outside quotes closes the current row and opens
    // the next, so every row, the last one included, is expected to end with CRLF.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote gives one literal quote and skips the second. A
            // single quote ends the quoting, but later characters still join the same field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    // The CRLF after the last row opens an empty row, which is dropped here.
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

// A FAT16 volume of several deleted files with names, sizes and folders
// chosen for the filters; written once for the tests below.
struct FilterVolume {
    // As in FatVolume, dir must come before img so that it is initialised first.
    TempDir dir;
    std::filesystem::path img = dir / "filters.img";
    FilterVolume()
    {
        auto i = sh_quote(img.string());
        // The names carry spaces, a comma, parentheses and a leading tilde. Sizes run from 700 to
        // 120000 bytes, and the files sit in Work, in Pics and in the root (an empty folder
        // string).
        struct F {
            const char* name;
            size_t size;
            const char* folder;
        } files[] = {
            {"Annual Report.doc", 50000, "Work"}, {"report, draft (2).txt", 3000, "Work"},
            {"holiday photo.jpg", 120000, "Pics"}, {"~scratch file.tmp", 2048, ""},
            {"notes for later.txt", 700, ""},
        };
        // This makes a FAT16 image of 20000 KiB blocks with the Work and Pics folders.
        std::string cmd = "mkfs.fat -C -F 16 " + i + " 20000 >/dev/null && " + mtools_env + " mmd -i " + i +
                          " ::/Work ::/Pics";
        // Seeds 10 to 14, one per file.
        int seed = 10;
        for (const auto& f : files) {
            fw::test::write_file(dir / f.name, fw::test::pattern_bytes(f.size, static_cast<uint32_t>(seed++)));
            // An empty folder gives "::/name", and any other gives "::/Folder/name".
            std::string dest = std::string("::/") + f.folder + (f.folder[0] ? "/" : "") + f.name;
            cmd += " && " + mtools_env + " mcopy -i " + i + " " + sh_quote((dir / f.name).string()) + " " +
                   sh_quote(dest);
        }
        // All copies come before all deletions, and the folders themselves are kept. So the files
        // are deleted entries inside folders that still exist, unlike beta in FatVolume.
        for (const auto& f : files) {
            std::string dest = std::string("::/") + f.folder + (f.folder[0] ? "/" : "") + f.name;
            cmd += " && " + mtools_env + " mdel -i " + i + " " + sh_quote(dest);
        }
        if (run(cmd) != 0)
            throw std::runtime_error("cannot build the filter test volume");
    }
};

// This is shared like fat_volume, and tests that wipe copy the image first.
FilterVolume& filter_volume()
{
    static FilterVolume v;
    return v;
}

// Runs list --json with the extra arguments on the filter volume and returns the names in output
// order. On a non-zero exit it records a failure and returns no names, so callers fail their
// comparison instead of parsing an error text.
std::vector<std::string> listed_names(const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"list", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(filter_volume().img.string());
    CliResult r = run_cli(args);
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names;
    if (r.code == 0) {
        json doc = json::parse(r.out);
        for (const auto& f : doc["files"])
            names.push_back(f["name"]);
    }
    return names;
}

} // namespace

// All three formats come from the same volume. CSV row k+1 must match JSON file k in id, name,
// path and size, and every name must appear somewhere in the table.
TEST(CliList, CsvQuotesAndTableAgreeWithJson)
{
    auto& v = filter_volume();
    CliResult js = run_cli({"list", "--json", v.img.string()});
    CliResult csv = run_cli({"list", "--csv", v.img.string()});
    CliResult table = run_cli({"list", v.img.string()});
    ASSERT_EQ(js.code, 0);
    ASSERT_EQ(csv.code, 0);
    ASSERT_EQ(table.code, 0);
    json doc = json::parse(js.out);
    auto rows = parse_csv(csv.out);
    // One row more than there are files, for the header.
    ASSERT_EQ(rows.size(), doc["files"].size() + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"id", "drive", "record_no", "name", "path", "size", "grade", "status",
                                                 "created", "modified"}));
    for (size_t k = 0; k < doc["files"].size(); ++k) {
        const json& f = doc["files"][k];
        ASSERT_EQ(rows[k + 1].size(), 10u);
        EXPECT_EQ(rows[k + 1][0], f["id"]);
        EXPECT_EQ(rows[k + 1][3], f["name"]);
        EXPECT_EQ(rows[k + 1][4], f["path"]);
        EXPECT_EQ(rows[k + 1][5], std::to_string(f["size"].get<int64_t>()));
        EXPECT_NE(table.out.find(f["name"].get<std::string>()), std::string::npos) << f["name"];
    }
    // The name with a comma is the field that must be quoted inside the CSV.
    EXPECT_NE(csv.out.find(",\"report, draft (2).txt\","), std::string::npos) << csv.out;
}

// Sizes are given in KB of 1024 bytes, and both bounds are strict: --min-size 2 is 2048 bytes, so
// the 2048-byte scratch file is left out. Likewise 2.94 KB is about 3010 bytes, which keeps the
// 3000-byte draft. Name matching ignores case and matches any part of the name. A folder may be
// written with backslashes and a trailing one, or with forward slashes. A group may be given by
// name or by number. No file is dated 1990, because the files were written when the test ran.
TEST(CliList, FiltersFollowTheFilterRules)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> want;   // sorted by name
    } cases[] = {
        {{"--name", "REPORT"}, {"Annual Report.doc", "report, draft (2).txt"}},
        {{"--name", "ort"}, {"Annual Report.doc", "report, draft (2).txt"}},
        {{"--min-size", "2"}, {"Annual Report.doc", "holiday photo.jpg", "report, draft (2).txt"}},  // > 2048
        {{"--max-size", "2"}, {"notes for later.txt"}},                                                  // < 2048
        {{"--min-size", "1", "--max-size", "10"}, {"report, draft (2).txt", "~scratch file.tmp"}},     // a range
        {{"--min-size", "2", "--max-size", "2.94"}, {"report, draft (2).txt"}},                         // 2048 < s < 3010
        {{"--hide-temporary"}, {"Annual Report.doc", "holiday photo.jpg", "notes for later.txt", "report, draft (2).txt"}},
        {{"--folder", "C:\\Work\\"}, {"Annual Report.doc", "report, draft (2).txt"}},
        {{"--folder", "C:/Pics"}, {"holiday photo.jpg"}},
        {{"--type", "JPEG Standard Graphics"}, {"holiday photo.jpg"}},
        {{"--type", "9"}, {"holiday photo.jpg"}},
        {{"--modified-from", "1990-01-01", "--modified-to", "1990-12-31"}, {}},
    };
    // Names are sorted before comparing, because the order of the list is not what these cases
    // test.
    for (const auto& c : cases) {
        auto names = listed_names(c.args);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.want) << c.args[0];
    }
}

// With --sort size, the sizes read in reverse must be ascending, so they are largest first in the
// output.
TEST(CliList, SortBySizeIsLargestFirstAndByNameIsAlphabetical)
{
    auto& v = filter_volume();
    CliResult r = run_cli({"list", "--json", "--sort", "size", v.img.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<int64_t> sizes;
    json doc = json::parse(r.out);
    for (const auto& f : doc["files"])
        sizes.push_back(f["size"]);
    ASSERT_EQ(sizes.size(), 5u);
    EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend()));
    auto names = listed_names({"--sort", "filename"});
    // Comparing by byte, "A" comes before the lowercase initials, and '~' comes after every
    // letter.
    EXPECT_EQ(names.front(), "Annual Report.doc");
    EXPECT_EQ(names.back(), "~scratch file.tmp");
    // Sorting keeps both bounds of a size range.
    EXPECT_EQ(listed_names({"--sort", "size", "--min-size", "1", "--max-size", "10"}),
              (std::vector<std::string>{"report, draft (2).txt", "~scratch file.tmp"}));
}

// Every bad set exits 2 with a message on standard error. The bad sets are: month 13, an unknown
// group, an unknown sort key, a minimum above the maximum, a negative size, modified and created
// bounds mixed, and a folder that is not on the volume.
TEST(CliList, BadFilterValuesAreUsageErrors)
{
    auto& v = filter_volume();
    for (std::vector<std::string> bad : {std::vector<std::string>{"--modified-from", "2024-13-01"},
                                         {"--type", "No Such Group"},
                                         {"--sort", "colour"},
                                         {"--min-size", "9", "--max-size", "1"},
                                         {"--min-size", "-5"},
                                         {"--modified-from", "2024-01-01", "--created-to", "2024-02-01"},
                                         {"--folder", "C:\\Nowhere\\"}}) {
        std::vector<std::string> args = {"list"};
        args.insert(args.end(), bad.begin(), bad.end());
        args.push_back(v.img.string());
        CliResult r = run_cli(args);
        EXPECT_EQ(r.code, 2) << bad[0] << "\n" << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

// --name narrows --all to alpha alone. The JSON hash is compared with what sha256sum computes over
// the file actually written.
TEST(CliRecover, JsonGivesEachFilesSha256AndPreserveTimesSetsTheDate)
{
    auto& v = fat_volume();
    TempDir out;
    CliResult r = run_cli({"recover", "--json", "--preserve-times", "--out", out.path().string(), "--all",
                           "--name", "alpha", v.img.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    json doc = json::parse(r.out);
    ASSERT_EQ(doc["files"].size(), 1u);
    const json& f = doc["files"][0];
    EXPECT_EQ(f["outcome"], "ok");
    std::string sum;
    // run stores the command's output in sum. The first 64 characters are the hex digest, with the
    // newline removed.
    ASSERT_EQ(run("sha256sum " + sh_quote(f["target"].get<std::string>()) + " | cut -c1-64 | tr -d '\\n'", &sum), 0);
    EXPECT_EQ(f["sha256"], sum);
    EXPECT_EQ(doc["summary"]["written"], 1);
    EXPECT_EQ(doc["summary"]["bytes"], 5000);
    // mcopy keeps the source file's time, which is now-ish; an unpreserved
    // file would carry the time of the recovery instead, so compare with the
    // listed date.
    CliResult l = run_cli({"list", "--json", "--name", "alpha", v.img.string()});
    // The modified time that list reports for alpha; only its minutes part is compared.
    std::string listed = json::parse(l.out)["files"][0]["modified"];
    std::string stamped;
    ASSERT_EQ(run("date -r " + sh_quote(f["target"].get<std::string>()) + " +%Y-%m-%dT%H:%M | tr -d '\\n'", &stamped), 0);
    // The first 16 characters, "YYYY-MM-DDTHH:MM", match the format asked of date, so the file's
    // time is compared to the minute.
    EXPECT_EQ(stamped, listed.substr(0, 16));
}

// The test works on a copy, so the shared filter volume keeps its deleted files for the other
// tests.
TEST(CliWipe, AWipedFileIsNotFoundAgainAndWipeWantsConsent)
{
    TempDir dir;
    auto img = dir / "wipe.img";
    ASSERT_EQ(run("cp " + sh_quote(filter_volume().img.string()) + " " + sh_quote(img.string())), 0);
    // Without --yes, the wipe is refused with exit 2 before anything is written.
    CliResult no_yes = run_cli({"wipe", "--name", "holiday", img.string()});
    EXPECT_EQ(no_yes.code, 2) << no_yes.err;
    // --yes alone chooses no files, and that is also a usage error.
    CliResult nothing = run_cli({"wipe", "--yes", img.string()});
    EXPECT_EQ(nothing.code, 2) << "wiping every file needs an explicit choice";

    // The shared filter volume holds the same files as the copy had before the wipe, so it serves
    // as the list from before.
    auto before = listed_names({});
    CliResult w = run_cli({"wipe", "--yes", "--name", "holiday", img.string()});
    ASSERT_EQ(w.code, 0) << w.err << w.out;
    EXPECT_NE(w.out.find(" Wiped successfully: "), std::string::npos) << w.out;
    CliResult after = run_cli({"list", "--json", img.string()});
    ASSERT_EQ(after.code, 0);
    std::vector<std::string> names;
    json doc = json::parse(after.out);
    for (const auto& f : doc["files"])
        names.push_back(f["name"]);
    // Exactly one name is gone, and the name that is gone is the photo.
    EXPECT_EQ(names.size() + 1, before.size());
    EXPECT_EQ(std::find(names.begin(), names.end(), "holiday photo.jpg"), names.end());
}

TEST(CliRecover, CtrlCStopsALongRecoveryAndExitsFour)
{
    // Many deleted files, and a standard output nobody reads: the program
    // blocks on its per-file lines until the test sends SIGINT, so the stop
    // always arrives in the middle of the run.
    TempDir dir;
    auto img = dir / "many.img";
    auto i = sh_quote(img.string());
    // This makes a FAT16 image of 60000 KiB blocks with two sectors per cluster and a folder to
    // hold the 2500 files.
    ASSERT_EQ(run("mkfs.fat -C -F 16 -s 2 " + i + " 60000 >/dev/null && " + mtools_env + " mmd -i " + i + " ::/many"), 0);
    std::filesystem::create_directory(dir / "src");
    std::string copy = mtools_env + " mcopy -i " + i;
    for (int k = 0; k < 2500; ++k) {
        char name[16];
        // "F0000.DAT" is 9 characters plus the terminator, which fits both the 16-byte buffer and
        // an 8.3 short name.
        std::snprintf(name, sizeof name, "F%04d.DAT", k);
        fw::test::write_file(dir / "src" / name, fw::test::pattern_bytes(1500, static_cast<uint32_t>(k)));
    }
    // The whole src folder is copied into ::/many, and then every .DAT file in it is deleted.
    ASSERT_EQ(run(copy + " " + sh_quote((dir / "src").string()) + "/* ::/many/ && " + mtools_env + " mdel -i " + i +
                  " '::/many/*.DAT'"),
              0);
    auto out = dir / "out";
    // The child's standard output becomes the write end of this pipe. The parent does not read
    // from it until after the signal, so once the pipe buffer fills, the child stalls on a write.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string err_path = (dir / "err").string();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child: stdout goes to the pipe, both pipe ends are closed and stderr goes to a file,
    // then the program is executed. _exit(127) runs only if execl fails, so the child never goes
    // on into the test's own code.
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        // Standard error is saved to a file so that the interruption message can be checked after
        // the child exits.
        FILE* e = std::freopen(err_path.c_str(), "w", stderr);
        (void)e;
        ::execl(FENNOWICK_CLI, FENNOWICK_CLI, "recover", "--all", "--out", out.c_str(), img.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Wait until it has written some files and stalled on the full pipe.
    size_t last = 0, same = 0;
    // Polls every 10 ms, up to 2000 times (20 s). It stops once the count of written files is
    // non-zero and unchanged for 20 polls in a row, which is taken as the child stalling on the
    // full pipe.
    for (int t = 0; t < 2000 && same < 20; ++t) {
        ::usleep(10000);
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(out, ec); !ec && it != std::filesystem::directory_iterator();
             ++it)
            ++n;
        // A count of zero resets the streak, so the wait cannot end before the first file appears.
        same = (n > 0 && n == last) ? same + 1 : 0;
        last = n;
    }
    EXPECT_GT(last, 0u);
    // Fewer than 2500 files shows that the run is stopped in the middle.
    EXPECT_LT(last, 2500u);
    ::kill(pid, SIGINT);
    // After SIGINT, the pipe is drained so that the child can finish its pending writes and exit.
    // read returns 0 once the child's end is closed.
    char buf[4096];
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
    ::close(fds[0]);
    int st = 0;
    // The child must exit by itself with status 4, not be killed by the signal.
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 4);
    std::string err = fw::test::read_file(dir / "err");
    EXPECT_NE(err.find(" Undelete process interrupted"), std::string::npos) << err.substr(0, 2000);
    size_t written = 0;
    for (auto it = std::filesystem::directory_iterator(out); it != std::filesystem::directory_iterator(); ++it)
        ++written;
    // After the stop, the target must still hold fewer than all the files.
    EXPECT_LT(written, 2500u);
}

namespace {

// The first line of a text, without its line break.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Sources that hold no volume: an empty file, one byte, a text file.
struct NotVolumes {
    // dir must come before the paths built from it.
    TempDir dir;
    std::filesystem::path empty = dir / "empty.img";
    std::filesystem::path one_byte = dir / "one.img";
    std::filesystem::path text = dir / "notes.txt";
    NotVolumes()
    {
        // An empty file, a single byte and a short text: none of them holds a volume.
        fw::test::write_file(empty, "");
        fw::test::write_file(one_byte, "x");
        fw::test::write_file(text, "shopping list\nmilk\nbread\n");
    }
};

} // namespace

// Each case gives the arguments, the exit code expected, whether stdout or stderr is checked, and
// how its first line starts. Codes 2, 3 and 5 are usage errors, unreadable sources and unusable
// target folders; 0 covers lists, type groups and runs that find nothing.
TEST(CliCases, ExitCodesAndFirstLines)
{
    auto& fat = fat_volume();
    NotVolumes nv;
    TempDir work;
    const std::string img = fat.img.string();
    // Every case that names this target must finish without creating it; this is checked after
    // every case.
    const std::string fresh = (work / "fresh").string();   // must never be made
    // A regular file, used as an --out that is not a folder and as the parent of one that cannot
    // be made.
    fw::test::write_file(work / "a-file", "x");
    const std::string a_file = (work / "a-file").string();
    auto wipe_copy = work / "wipe.img";
    // The wipe cases use a copy, and at the end the copy must equal the shared image byte for
    // byte.
    ASSERT_EQ(run("cp " + sh_quote(img) + " " + sh_quote(wipe_copy.string())), 0);

    // The text shared by every message about a source without a volume.
    const std::string no_fs = "no FAT12, FAT16, FAT32, exFAT or NTFS file system found";
    // The first line of the list of groups, shown whichever way it is asked for.
    const std::string groups = "   1  AutoCAD Drawing";
    struct Case {
        std::vector<std::string> args;
        int code;
        bool on_stdout;      // where the first line is looked for
        std::string first;   // what the first line starts with
    } cases[] = {
        // Usage errors and sources that cannot be read.
        {{}, 2, false, "fennowick-cli: A subcommand is required"},
        {{"frobnicate"}, 2, false, "fennowick-cli: unknown command 'frobnicate'; the commands are"},
        {{"list", "--bogus", "x.img"}, 2, false, "fennowick-cli: The following argument was not expected: --bogus"},
        {{"list"}, 2, false, "fennowick-cli: SOURCE is required"},
        {{"list", "--json", "--csv", "x.img"}, 2, false, "fennowick-cli: Requires at most 1 options"},
        {{"recover", "--all", "x.img"}, 2, false, "fennowick-cli: --out is required"},
        {{"list", "/no/such/volume.img"}, 3, false, "fennowick-cli: cannot read /no/such/volume.img: No such file"},
        {{"list", "--lang", "xx", "/no/such/volume.img"}, 2, false, "fennowick-cli: unknown language 'xx'; one of: en,"},
        {{"list", "/"}, 3, false, "fennowick-cli: cannot read /: not a file or block device"},
        // Sources without a volume: one line, exit 3, nothing else.
        {{"list", nv.empty.string()}, 3, false, "fennowick-cli: cannot read " + nv.empty.string() + ": " + no_fs + " (the source is empty)"},
        {{"list", nv.one_byte.string()}, 3, false, "fennowick-cli: cannot read " + nv.one_byte.string() + ": " + no_fs},
        {{"list", "--json", nv.text.string()}, 3, false, "fennowick-cli: cannot read " + nv.text.string() + ": " + no_fs},
        {{"recover", "--all", "--out", fresh, nv.text.string()}, 3, false, "fennowick-cli: cannot read " + nv.text.string()},
        {{"list", img, nv.text.string()}, 3, false, "fennowick-cli: cannot read " + nv.text.string()},
        // Sizes: a range, and bad values said in one plain line.
        {{"list", "--min-size", "-5", img}, 2, false, "fennowick-cli: --min-size: expected a size in KB of 0 or more"},
        {{"list", "--max-size", "-1", img}, 2, false, "fennowick-cli: --max-size: expected a size in KB of 0 or more"},
        {{"list", "--max-size", "lots", img}, 2, false, "fennowick-cli: --max-size: expected a size in KB of 0 or more"},
        {{"list", "--min-size", "50", "--max-size", "50", img}, 2, false, "fennowick-cli: --max-size must be larger"},
        {{"list", "--min-size", "1e400", img}, 0, true, "ID"},
        // The groups --type takes, by command and by option.
        {{"types"}, 0, true, groups},
        {{"--help-types"}, 0, true, groups},
        {{"list", "--help-types"}, 0, true, groups},
        {{"list", "--type", "WAFE Multimedia", img}, 0, true, "ID"},
        {{"list", "--type", "wordprefect 6 and 7", img}, 0, true, "ID"},
        {{"list", "--type", "AutoCAD DX", img}, 0, true, "ID"},
        // Nothing to recover or wipe: exit 0 with one clear line.
        {{"recover", "--all", "--name", "no such name", "--out", fresh, img}, 0, true,
         "Nothing to recover: no deleted file matches; nothing was written"},
        {{"wipe", "--yes", "--name", "no such name", wipe_copy.string()}, 0, true,
         "Nothing to wipe: no deleted file matches; nothing was changed"},
        {{"wipe", "--all", "--id", "c:1", "--yes", wipe_copy.string()}, 2, false,
         "fennowick-cli: wipe takes --all or --id, not both"},
        // A target folder that cannot be made or written: said once, exit 5.
        {{"recover", "--all", "--out", a_file, img}, 5, false,
         "fennowick-cli: cannot write into the target folder " + a_file + ": it is not a folder; nothing was recovered"},
        {{"recover", "--all", "--out", a_file + "/sub", img}, 5, false,
         "fennowick-cli: cannot write into the target folder " + a_file + "/sub: it cannot be made: " + a_file + " is not a folder"},
        {{"recover", "--quiet", "--all", "--out", "/proc", img}, 5, false, "fennowick-cli: cannot write into the target folder /proc: "},
        {{"recover", "--quiet", "--all", "--out", "/proc/fennowick-test/x", img}, 5, false,
         "fennowick-cli: cannot write into the target folder /proc/fennowick-test/x: "},
    };
    // The arguments are joined with spaces so that SCOPED_TRACE names the failing case.
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        CliResult r = run_cli(c.args);
        EXPECT_EQ(r.code, c.code) << r.err << r.out;
        const std::string& text = c.on_stdout ? r.out : r.err;
        // Cutting the first line to the length of the expected text makes this a starts-with
        // check. An empty stream gives an empty line and fails.
        EXPECT_EQ(first_line(text).substr(0, c.first.size()), c.first) << text;
        // No run may end with the terminate message of an uncaught exception.
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        // Errors write nothing to standard output.
        if (c.code == 2 || c.code == 3 || c.code == 5) {
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
        // An unreadable source or target is said in one line.
        if (c.code == 3 || c.code == 5) {
            // The first newline must be the last character, so the error is exactly one line. The
            // first-line check above already requires that it is there.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line:\n" << r.err;
        }
        // No run may print the " ERROR: Drive Error" line.
        EXPECT_EQ(r.err.find(" ERROR: Drive Error"), std::string::npos) << r.err;
        // This is checked after every case, not only the ones that name fresh.
        EXPECT_FALSE(std::filesystem::exists(fresh)) << "the target folder is made only for files to recover";
    }
    // The refused wipes and the one that found nothing changed nothing.
    EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(wipe_copy), fw::test::read_file(fat.img)));
}

// Two FAT images and a text file: the table names FAT12, FAT16 and "unknown", while the JSON keeps
// "FAT".
TEST(CliDrives, FileSystemsAreNamedAsTheProgramNamesThem)
{
    TempDir dir;
    NotVolumes nv;
    ASSERT_EQ(run("mkfs.fat -C -F 12 " + sh_quote((dir / "f12.img").string()) + " 1440 >/dev/null && mkfs.fat -C -F 16 " +
                  sh_quote((dir / "f16.img").string()) + " 20000 >/dev/null"),
              0);
    CliResult r = run_cli({"drives", (dir / "f12.img").string(), (dir / "f16.img").string(), nv.text.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines;
    // Splits the output at each '\n'. The four lines expected are the header and one per source.
    for (size_t pos = 0; pos < r.out.size();) {
        size_t end = r.out.find('\n', pos);
        lines.push_back(r.out.substr(pos, end - pos));
        pos = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // Reads the cell at the column where the header says "File system", up to the next space. This
    // relies on the rows being aligned to the header.
    auto column = [&](const std::string& line) {
        size_t at = lines[0].find("File system");
        std::string cell = line.substr(at, line.find(' ', at) - at);
        return cell;
    };
    EXPECT_EQ(column(lines[1]), "FAT12") << r.out;
    EXPECT_EQ(column(lines[2]), "FAT16") << r.out;
    EXPECT_EQ(column(lines[3]), "unknown") << r.out;
    // Neither empty parentheses nor the name "vfat" may appear anywhere in the table.
    EXPECT_EQ(r.out.find("()"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("vfat"), std::string::npos) << r.out;
    // The records and the JSON keep the name the engines route by.
    CliResult j = run_cli({"drives", "--json", (dir / "f16.img").string()});
    ASSERT_EQ(j.code, 0);
    // Where the table said FAT16, the JSON gives "FAT".
    EXPECT_EQ(json::parse(j.out)["drives"][0]["fs_name"], "FAT");
}

namespace {

// A FAT volume with deleted files whose long names hold what a terminal or
// a spreadsheet would act on: escape sequences, a bell, a carriage return,
// a right-to-left override (showing "txt.exe" as "exe.txt"), and a formula.
// mtools will not write such names, so a long-name entry is patched after
// the files are made; its checksum covers the short name only.
struct HostileNames {
    // dir must come before img, for the same ordering reason as above.
    TempDir dir;
    std::filesystem::path img = dir / "hostile.img";
    // The long name as it is on the volume.
    std::string evil = "abcd_\x1B]0;\x07\r\xE2\x80\xAEtxt.exe";
    // A name that starts with '=' is what CSV must defuse.
    std::string formula = "=HYPERLINK(x).txt";
    HostileNames()
    {
        auto i = sh_quote(img.string());
        // The host file's name has placeholders at the positions to be patched: QWXYZV at
        // characters 5 to 10 and R at 11. This is the same length as evil.
        fw::test::write_file(dir / "abcd_QWXYZVRtxt.exe", fw::test::pattern_bytes(900, 5));
        fw::test::write_file(dir / formula, fw::test::pattern_bytes(700, 6));
        // Both files are copied and then deleted, so both are deleted entries whose long names
        // will be listed.
        std::string cmd = "mkfs.fat -C -F 16 " + i + " 20000 >/dev/null && " + mtools_env + " mcopy -i " + i + " " +
                          sh_quote((dir / "abcd_QWXYZVRtxt.exe").string()) + " " + sh_quote((dir / formula).string()) +
                          " ::/ && " + mtools_env + " mdel -i " + i + " ::/abcd_QWXYZVRtxt.exe " +
                          sh_quote("::/" + formula);
        if (run(cmd) != 0)
            throw std::runtime_error("cannot build the hostile-names volume");
        // Characters 5..10 fill the second name field of the first long-name
        // entry; character 11 opens its third field, two bytes further on.
        std::string bytes = fw::test::read_file(img);
        // The six placeholder characters as UTF-16LE, two bytes each, 12 bytes in all.
        const std::string from("Q\0W\0X\0Y\0Z\0V\0", 12);
        size_t at = bytes.find(from);
        // The placeholders must occur exactly once, and "R" "t" must sit 14 bytes on (12 for the
        // field plus the 2 skipped). Otherwise the entry is not laid out as expected and the
        // volume is refused instead of being patched in the wrong place.
        if (at == std::string::npos || bytes.find(from, at + 1) != std::string::npos ||
            bytes.compare(at + 14, 4, std::string("R\0t\0", 4)) != 0)
            throw std::runtime_error("the long name is not where it was expected");
        // The six placeholders become the six control characters of evil at characters 5 to 10,
        // each as two bytes.
        bytes.replace(at, 12, std::string("\x1B\0]\0" "0\0;\0\x07\0\r\0", 12));
        // Only R's two bytes are overwritten, with character 11 of evil; the "t" that follows
        // stays as it is.
        bytes.replace(at + 14, 2, std::string("\x2E\x20", 2));
        fw::test::write_file(img, bytes);
    }
};

} // namespace

// The same names must come out raw in JSON and escaped in the table, in CSV and in both output
// streams of recover.
TEST(CliHostileNames, NamesReachTheTerminalAndCsvEscaped)
{
    HostileNames v;
    // What a name must never bring to a terminal: ESC, BEL, CR, U+202E.
    auto raw = [](const std::string& text) {
        return text.find('\x1B') != std::string::npos || text.find('\x07') != std::string::npos ||
               text.find('\r') != std::string::npos || text.find("\xE2\x80\xAE") != std::string::npos;
    };
    const std::string escaped = "abcd_\\x1B]0;\\x07\\x0D\\u202Etxt.exe";

    CliResult js = run_cli({"list", "--json", v.img.string()});
    ASSERT_EQ(js.code, 0) << js.err;
    std::vector<std::string> names;
    json doc = json::parse(js.out);
    for (const auto& f : doc["files"])
        names.push_back(f["name"]);
    std::sort(names.begin(), names.end());
    // After sorting, the formula name comes first, because '=' sorts before 'a'.
    ASSERT_EQ(names, (std::vector<std::string>{v.formula, v.evil})) << "JSON gives the names as they are";

    CliResult table = run_cli({"list", v.img.string()});
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_FALSE(raw(table.out)) << table.out;
    EXPECT_NE(table.out.find(escaped), std::string::npos) << table.out;

    CliResult csv = run_cli({"list", "--csv", v.img.string()});
    ASSERT_EQ(csv.code, 0) << csv.err;
    auto rows = parse_csv(csv.out);
    // One header row and one row for each of the two files.
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    std::vector<std::string> csv_names = {rows[1][3], rows[2][3]};
    std::sort(csv_names.begin(), csv_names.end());
    // The formula gets its quote prefix, and the other name is escaped exactly as the table shows
    // it.
    EXPECT_EQ(csv_names, (std::vector<std::string>{"'" + v.formula, escaped}));
    // Only the line ends of the rows are carriage returns.
    std::string without_line_ends = csv.out;
    // Erasing the CR of each CRLF leaves only LFs, so any CR still present must have come from a
    // name.
    for (size_t p; (p = without_line_ends.find("\r\n")) != std::string::npos;)
        without_line_ends.erase(p, 1);
    EXPECT_FALSE(raw(without_line_ends)) << csv.out;

    TempDir out;
    // The messages recover writes for each file must not carry the raw characters either.
    CliResult rec = run_cli({"recover", "--all", "--out", out.path().string(), v.img.string()});
    ASSERT_EQ(rec.code, 0) << rec.err << rec.out;
    EXPECT_FALSE(raw(rec.out)) << rec.out;
    EXPECT_FALSE(raw(rec.err)) << rec.err;
    EXPECT_NE(rec.out.find(" Undeleted successfully: "), std::string::npos) << rec.out;
    EXPECT_NE(rec.out.find("\\x1B]0;"), std::string::npos) << rec.out;
}

// Runs recover with each of these 27 languages. The last line of stdout must hold the counts and
// the target folder, and the per-file and run lines must go to their streams.
TEST(CliRecover, TheSummaryLineSpeaksTheLanguageChosen)
{
    auto& v = fat_volume();
    for (const char* lang : {"en", "de", "fr", "it", "es", "el", "fi", "sv", "da", "nl", "ru", "uk", "sr", "bg",
                             "cs", "sk", "hu", "ro", "pl", "zh_CN", "zh_TW", "ja", "af", "pt", "tr", "he", "ar"}) {
        SCOPED_TRACE(lang);
        TempDir out;
        CliResult r = run_cli({"recover", "--all", "--lang", lang, "--out", out.path().string(), v.img.string()});
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_FALSE(r.out.empty());
        // The final newline is dropped and the text after the last remaining newline is kept. With
        // only one line, rfind gives npos, and npos + 1 wraps to 0, keeping it all.
        std::string last = r.out.substr(0, r.out.size() - 1);
        last = last.substr(last.rfind('\n') + 1);
        // The numbers and the folder are in it; the words are the language's.
        EXPECT_NE(last.find("75000"), std::string::npos) << last;
        // "2" is the count of files recovered.
        EXPECT_NE(last.find('2'), std::string::npos) << last;
        EXPECT_NE(last.find(out.path().string()), std::string::npos) << last;
        // Each file's result line goes to standard output, the run's own
        // lines to standard error, whatever the language's words.
        const int32_t base = fw::language_by_code(lang)->base;
        // The words of each file's result line in this language, looked for at line starts only.
        const std::string undeleted = fw::lang_text(base, 74);
        int per_file = 0;
        // A match counts only at the start of the text or right after a newline. Two recovered
        // files give 2.
        for (size_t at = r.out.find(undeleted); at != std::string::npos; at = r.out.find(undeleted, at + 1))
            per_file += at == 0 || r.out[at - 1] == '\n';
        EXPECT_EQ(per_file, 2) << r.out;
        EXPECT_EQ(r.err.find(undeleted), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(fw::lang_text(base, 52)), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(fw::lang_text(base, 52)), std::string::npos) << r.out;
        if (std::string(lang) == "en") {
            // 73 Kb is 75000 / 1024 = 73.24, shown as a whole number.
            EXPECT_EQ(last, "Recovered 2 files, 75000 bytes (73 Kb), 0 failed, into " + out.path().string());
        } else {
            // Other languages must not fall back to the English wording.
            EXPECT_EQ(last.find("Recovered"), std::string::npos) << last;
        }
    }
}

// Only with a terminal does the program ask before wiping.
TEST(CliWipe, ThePromptSaysWhatItWipesAndNoChangesNothing)
{
    if (!fw::test::have_program("script"))
        GTEST_SKIP() << "script (package bsdutils) is not installed";
    TempDir dir;
    auto img = dir / "wipe.img";
    ASSERT_EQ(run("cp " + sh_quote(filter_volume().img.string()) + " " + sh_quote(img.string())), 0);
    const std::string before = fw::test::read_file(img);
    // `script` gives the program a terminal, so it asks; the answer comes
    // through the terminal.
    auto ask = [&](const std::string& answer, std::string* shown) {
        // --name report matches two files, "Annual Report.doc" and "report, draft (2).txt", hence
        // "2 files" in the prompt.
        std::string cmd = std::string(FENNOWICK_CLI) + " wipe --quiet --name report " + sh_quote(img.string());
        // printf pipes the answer into script, which runs the command on a terminal and returns
        // its exit code (-e). The typescript is written to /dev/null, and run captures the screen
        // text in shown.
        return run("printf '" + answer + "\\n' | script -qec " + sh_quote(cmd) + " /dev/null", shown);
    };
    std::string shown;
    // "no" exits 6 and the image stays byte for byte the same.
    EXPECT_EQ(ask("no", &shown), 6);
    EXPECT_NE(shown.find("About to wipe 2 files on drive c (" + img.string() + ")."), std::string::npos) << shown;
    EXPECT_NE(shown.find("fennowick-cli: Wipe cancelled; nothing was written"), std::string::npos) << shown;
    EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(img), before));

    // "yes" wipes both files, so a listing by the same name is then empty.
    EXPECT_EQ(ask("yes", &shown), 0) << shown;
    EXPECT_NE(shown.find("Wiped 2 files, 0 failed"), std::string::npos) << shown;
    CliResult after = run_cli({"list", "--json", "--name", "report", img.string()});
    ASSERT_EQ(after.code, 0);
    EXPECT_TRUE(json::parse(after.out)["files"].empty()) << after.out;
}

TEST(Gui, HelpAndVersionNeedNoDisplay)
{
    // The desktop program is looked for beside the command-line program.
    std::filesystem::path gui = std::filesystem::path(FENNOWICK_CLI).parent_path() / "fennowick";
    if (!std::filesystem::exists(gui))
        GTEST_SKIP() << "the desktop program is not built";
    std::string out;
    // With DISPLAY and WAYLAND_DISPLAY unset and QT_QPA_PLATFORM empty, no display is available,
    // and help and version must still work.
    const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= ";
    ASSERT_EQ(run(env + sh_quote(gui.string()) + " --help 2>&1", &out), 0) << out;
    EXPECT_EQ(out.rfind("Usage: fennowick [--scan] [--screenshot FILE] [SOURCE...]", 0), 0u) << out;
    EXPECT_NE(out.find("--scan "), std::string::npos);
    EXPECT_NE(out.find("--screenshot FILE "), std::string::npos);
    ASSERT_EQ(run(env + sh_quote(gui.string()) + " --version 2>&1", &out), 0) << out;
    EXPECT_EQ(out.rfind("Fennowick ", 0), 0u) << out;
    // The version is a single line.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    // A --screenshot without its file is refused, not taken for a source.
    EXPECT_EQ(run(env + sh_quote(gui.string()) + " --screenshot 2>&1", &out), 2) << out;
    EXPECT_EQ(out.rfind("fennowick: --screenshot needs a FILE", 0), 0u) << out;
}

TEST(CliRecover, ASizeNoVolumeHoldsLeavesTheOtherFilesAndTheTotals)
{
    // Two good deleted files and one whose record claims 2^63 - 1 bytes; the
    // totals of the run must neither wrap round nor stop the others.
    using fw::test::NonResidentShape;
    TempDir dir;
    fw::test::NtfsImage img;
    const std::string one = fw::test::pattern_bytes(5000, 41), two = fw::test::pattern_bytes(9000, 42);
    // Writes bytes to freshly allocated clusters and returns a non-resident data attribute
    // claiming size bytes. The cluster count rounds up; for example, 5000 bytes over 4096-byte
    // clusters take 2.
    auto data = [&img](const std::string& bytes, int64_t size) {
        int64_t n = (static_cast<int64_t>(bytes.size()) + img.cluster_size() - 1) / img.cluster_size();
        int64_t lcn = img.allocate(n, false);
        img.put(lcn, bytes);
        NonResidentShape s;
        s.runs = {{n, lcn}};
        // data_size is the claimed size, and init_size is capped at the clusters actually written.
        // For huge.bin that is n clusters' worth, not INT64_MAX.
        s.data_size = size;
        s.init_size = std::min<int64_t>(size, n * img.cluster_size());
        return fw::test::nonresident_attr(s, img.cluster_size());
    };
    // huge.bin lies between the two good files, so it must not stop the one after it.
    img.add_file(20, u"one.bin", 5, data(one, 5000));
    img.add_file(21, u"huge.bin", 5, data(fw::test::pattern_bytes(4096, 43), INT64_MAX));
    img.add_file(22, u"two.bin", 5, data(two, 9000));
    img.build();
    img.write(dir / "nt.img");

    TempDir out;
    CliResult r = run_cli({"recover", "--all", "--json", "--out", out.path().string(), (dir / "nt.img").string()});
    // The exit code is not checked, because huge.bin may fail; only the JSON and the other two
    // files are.
    ASSERT_FALSE(r.out.empty()) << r.err;
    json doc = json::parse(r.out);
    EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(out / "one.bin"), one));
    EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(out / "two.bin"), two));
    // At least the two good files are counted, with at least 5000 + 9000 = 14000 bytes, so the
    // totals have not wrapped to a negative or small value.
    EXPECT_GE(doc["summary"]["written"], 2) << r.out;
    EXPECT_GE(doc["summary"]["bytes"].get<int64_t>(), 14000) << r.out;
    // A failing file must not make the run report that there was nothing to recover.
    EXPECT_EQ(r.err.find("No files to undelete"), std::string::npos) << r.err;
}

TEST(CliRecover, AReadOnlyTargetIsRefusedBeforeTheScan)
{
    if (!fw::test::is_root())
        GTEST_SKIP() << "mounting a read-only folder needs root";
    TempDir dir;
    auto ro = dir / "ro";
    std::filesystem::create_directory(ro);
    // A 1 MiB tmpfs mounted read-only.
    if (run("mount -t tmpfs -o ro,size=1m tmpfs " + sh_quote(ro.string()) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounts when the test's scope ends, even after an assertion fails.
    struct Unmount {
        std::string at;
        ~Unmount() { run("umount " + sh_quote(at)); }
    } unmount{ro.string()};
    // Both the read-only folder itself and a folder below it that would have to be made.
    for (const auto& target : {ro, ro / "new" / "folder"}) {
        SCOPED_TRACE(target.string());
        CliResult r = run_cli({"recover", "--all", "--out", target.string(), fat_volume().img.string()});
        EXPECT_EQ(r.code, 5) << r.err;
        // One line and no scan: the scan's log would come first.
        EXPECT_EQ(r.err.rfind("fennowick-cli: cannot write into the target folder " + target.string() + ": ", 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find("Read-only file system; nothing was recovered\n"), std::string::npos) << r.err;
        // Exactly one line, the refusal; a scan would have logged before it.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// A device of this machine the user may not open is named with why, on
// standard error beside the table and in its own list of the JSON document;
// for root it is an ordinary drive.
TEST(CliDrives, DevicesTheUserCannotOpenAreNamedWithWhy)
{
    if (!fw::test::is_root() || !fw::test::have_program("losetup") || !fw::test::have_program("setpriv"))
        GTEST_SKIP() << "needs root, losetup and setpriv";
    TempDir dir;
    const std::string img = (dir / "dev.img").string();
    ASSERT_EQ(run("mkfs.fat -C -F 12 " + sh_quote(img) + " 2048 >/dev/null"), 0);
    std::string loop;
    // losetup -f --show attaches the image to a free loop device and prints that device's name.
    if (run("losetup -f --show " + sh_quote(img), &loop) != 0 || loop.empty())
        GTEST_SKIP() << "losetup cannot attach images here";
    // The trailing newline of losetup's output is stripped.
    loop.erase(loop.find_last_not_of("\n") + 1);
    // Detaches the device when the test's scope ends.
    struct Detach {
        std::string dev;
        ~Detach() { run("losetup -d " + sh_quote(dev) + " >/dev/null 2>&1"); }
    } detach{loop};
    // Mode 600 lets only the owner, root, open the device.
    ASSERT_EQ(run("chmod 600 " + sh_quote(loop)), 0);
    // Returns the entry of a drive list whose source is the loop device, or nullptr.
    auto listed = [&](const json& list) {
        for (const auto& d : list)
            if (d["source"] == loop)
                return &d;
        return static_cast<const json*>(nullptr);
    };
    // Runs the program as uid and gid 65534 with no supplementary groups, so it cannot open the
    // device.
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";

    CliResult user = run_cli({"drives", "--json"}, as_nobody);
    ASSERT_EQ(user.code, 0) << user.err;
    json doc = json::parse(user.out);
    // The device must appear only under "unreadable", with its errno and the reason.
    EXPECT_EQ(listed(doc["drives"]), nullptr) << user.out;
    const json* refused = listed(doc["unreadable"]);
    ASSERT_NE(refused, nullptr) << user.out;
    EXPECT_EQ((*refused)["errno"], EACCES);
    EXPECT_EQ((*refused)["error"], "Permission denied (reading a device needs root)");

    CliResult table = run_cli({"drives"}, as_nobody);
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_EQ(table.out.find(loop), std::string::npos) << table.out;
    // The table still starts with its header and leaves the device out; the reason goes to
    // standard error as one line.
    EXPECT_EQ(table.out.rfind("Drive  Source", 0), 0u) << table.out;
    EXPECT_NE(table.err.find("fennowick-cli: " + loop + " cannot be opened: Permission denied (reading a device needs root)\n"),
              std::string::npos)
        << table.err;

    // Run as root, the same device is listed as an ordinary drive and not as unreadable.
    CliResult root = run_cli({"drives", "--json"});
    ASSERT_EQ(root.code, 0) << root.err;
    json root_doc = json::parse(root.out);
    const json* drive = listed(root_doc["drives"]);
    ASSERT_NE(drive, nullptr) << root.out;
    EXPECT_EQ((*drive)["fs_name"], "FAT");
    EXPECT_EQ(listed(root_doc["unreadable"]), nullptr) << root.out;
}
