// A found FAT file's id is its drive letter and the place of its 8.3 entry on
// the volume: the same whatever order the sources are named in (but for the
// letter), after other files were wiped, and under any filter.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "model/app_state.h"
#include "model/file_list.h"
#include "support/cli_runner.h"
#include "support/fat_fixture.h"
#include "support/tools.h"

namespace fw::test {
namespace {

using nlohmann::json;

// A FAT16 volume (files in its fixed root, in a folder and in a deleted
// folder) and a FAT32 one, each with deleted files.
struct TwoVolumes {
    TempDir dir;
    std::filesystem::path fat16 = dir / "sixteen.img";
    std::filesystem::path fat32 = dir / "thirtytwo.img";
    TwoVolumes()
    {
        make_fat_image(fat16, 16, 16384, 4);
        const std::string a = sh_quote(fat16.string());
        mtools("mmd -i " + a + " ::/Docs ::/Old");
        put_file(fat16, "::/first draft.txt", pattern_bytes(1500, 1));
        put_file(fat16, "::/second report.doc", pattern_bytes(2500, 2));
        put_file(fat16, "::/stays.txt", pattern_bytes(700, 3));
        put_file(fat16, "::/Docs/inner table.xls", pattern_bytes(9000, 4));
        put_file(fat16, "::/Old/KEPT.DAT", pattern_bytes(4000, 5));
        mtools("mdel -i " + a + " '::/first draft.txt' '::/second report.doc' '::/Docs/inner table.xls'");
        mtools("mdeltree -i " + a + " ::/Old");

        make_fat_image(fat32, 32, 40000, 1);
        const std::string b = sh_quote(fat32.string());
        put_file(fat32, "::/holiday photo.jpg", pattern_bytes(20000, 6));
        put_file(fat32, "::/notes.txt", pattern_bytes(300, 7));
        mtools("mdel -i " + b + " '::/holiday photo.jpg' ::/notes.txt");
    }
};

TwoVolumes& volumes()
{
    static TwoVolumes v;
    return v;
}

struct Listed {
    std::string source;
    char letter = 0;
    uint64_t number = 0;
    int64_t size = 0;
};

// name -> what `list --json` says of it; every name is listed once.
std::map<std::string, Listed> list_ids(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"list", "--json"};
    all.insert(all.end(), args.begin(), args.end());
    CliResult r = run_cli(all);
    EXPECT_EQ(r.code, 0) << r.err;
    std::map<std::string, Listed> out;
    if (r.code != 0)
        return out;
    json doc = json::parse(r.out);
    std::map<std::string, std::string> source_of;
    for (const auto& d : doc["drives"])
        source_of[d["letter"]] = d["source"];
    for (const auto& f : doc["files"]) {
        const std::string id = f["id"];
        Listed l;
        l.letter = id.at(0);
        EXPECT_EQ(id.substr(0, 2), std::string(1, l.letter) + ":");
        l.number = std::stoull(id.substr(2));
        EXPECT_EQ(f["record_no"].get<uint64_t>(), l.number);
        l.source = source_of[f["drive"]];
        l.size = f["size"];
        EXPECT_TRUE(out.emplace(f["name"], l).second) << f["name"];
    }
    return out;
}

uint32_t le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

class StableIdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_fat_tools())
            GTEST_SKIP() << "needs mkfs.fat, mtools and The Sleuth Kit";
    }
};

TEST_F(StableIdTest, IdsFollowTheEntryNotTheOrderOfTheSources)
{
    const TwoVolumes& v = volumes();
    auto forward = list_ids({v.fat16.string(), v.fat32.string()});
    auto backward = list_ids({v.fat32.string(), v.fat16.string()});
    ASSERT_EQ(forward.size(), 6u);
    ASSERT_EQ(backward.size(), forward.size());
    std::map<std::string, std::string> images;
    for (const auto& [name, f] : forward) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(backward.contains(name));
        const Listed& b = backward[name];
        EXPECT_EQ(b.source, f.source);
        // The letter follows the order the sources are named in ...
        EXPECT_EQ(f.letter, f.source == v.fat16.string() ? 'c' : 'd');
        EXPECT_EQ(b.letter, f.source == v.fat16.string() ? 'd' : 'c');
        // ... and the number stays.
        EXPECT_EQ(b.number, f.number);
        // The number times 32 is where the file's 8.3 entry lies: a deleted
        // entry (not a long-name piece) holding the file's size.
        if (!images.contains(f.source))
            images[f.source] = read_file(f.source);
        const std::string& img = images[f.source];
        const size_t at = static_cast<size_t>(f.number) * 32;
        ASSERT_LE(at + 32, img.size());
        EXPECT_EQ(static_cast<uint8_t>(img[at]), 0xE5);
        EXPECT_NE(static_cast<uint8_t>(img[at + 11]), 0x0F);
        EXPECT_EQ(le32(img, at + 28), static_cast<uint32_t>(f.size));
    }
}

TEST_F(StableIdTest, IdsHoldUnderFiltersAndAfterAWipe)
{
    TempDir dir;
    auto img = dir / "w.img";
    std::filesystem::copy_file(volumes().fat16, img);
    auto before = list_ids({img.string()});
    ASSERT_EQ(before.size(), 4u);

    // Filters choose files; they never renumber them.
    for (const std::vector<std::string>& filter :
         {std::vector<std::string>{"--name", "inner"}, {"--min-size", "3"}, {"--folder", "C:\\Docs\\"}}) {
        SCOPED_TRACE(filter[0]);
        std::vector<std::string> args = filter;
        args.push_back(img.string());
        auto some = list_ids(args);
        EXPECT_FALSE(some.empty());
        EXPECT_LT(some.size(), before.size());
        for (const auto& [name, f] : some)
            EXPECT_EQ(f.number, before[name].number) << name;
    }

    // Wiping a file leaves every other id as it was, those of the files the
    // scan meets after it too.
    const std::string wiped_id = "c:" + std::to_string(before.at("first draft.txt").number);
    CliResult w = run_cli({"wipe", "--yes", "--id", wiped_id, img.string()});
    ASSERT_EQ(w.code, 0) << w.err << w.out;
    auto after = list_ids({img.string()});
    EXPECT_FALSE(after.contains("first draft.txt"));
    EXPECT_EQ(after.size(), before.size() - 1);
    for (const auto& [name, f] : after)
        EXPECT_EQ(f.number, before[name].number) << name;

    // Repeating the wipe finds nothing to wipe and changes nothing.
    const std::string bytes = read_file(img);
    CliResult again = run_cli({"wipe", "--yes", "--id", wiped_id, img.string()});
    EXPECT_NE(again.code, 0);
    EXPECT_NE(again.err.find("no deleted file with id " + wiped_id), std::string::npos) << again.err;
    EXPECT_TRUE(read_file(img) == bytes);
}

TEST_F(StableIdTest, SortNoneStillGivesTheOrderOfTheScan)
{
    FatScanRun r;
    scan_image(r, volumes().fat16, "FAT");
    ASSERT_EQ(r.app.found.found_count, 4);
    AppState app;
    app.found = std::move(r.app.found);
    std::vector<std::string> scanned;
    for (const FoundFile& f : app.found.files)
        scanned.push_back(f.name);
    sort_files(app, sort_size);
    std::vector<std::string> by_size;
    for (const FoundFile& f : app.found.files)
        by_size.push_back(f.name);
    ASSERT_NE(by_size, scanned);
    sort_files(app, sort_none);
    std::vector<std::string> none;
    for (const FoundFile& f : app.found.files)
        none.push_back(f.name);
    EXPECT_EQ(none, scanned);
}

} // namespace
} // namespace fw::test
