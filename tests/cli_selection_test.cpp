// The command-line program's recover and wipe choose their files through the
// model's check marks: after either command the checked total is the sum of
// the sizes of the records still checked, as the window's total label shows
// it, whatever the files chosen (all, by id, one id named twice).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "support/fat_fixture.h"
#include "support/tools.h"

namespace fw::test {
namespace {

// A FAT12 floppy with three deleted files of different sizes and one that
// stays.
std::filesystem::path make_volume(const TempDir& dir)
{
    auto img = dir.path() / "vol.img";
    make_fat_image(img, 12, 1440);
    put_file(img, "::/KEEP.BIN", pattern_bytes(3000, 1));
    put_file(img, "::/ONE.BIN", pattern_bytes(5000, 2));
    put_file(img, "::/TWO.BIN", pattern_bytes(12000, 3));
    put_file(img, "::/THREE.BIN", pattern_bytes(700, 4));
    for (const char* name : {"ONE.BIN", "TWO.BIN", "THREE.BIN"})
        mtools("mdel -i " + sh_quote(img.string()) + " ::/" + name);
    return img;
}

// The sum of the sizes of the checked records, wrapping as the model's total
// does.
int64_t checked_sum(const AppState& app)
{
    uint64_t sum = 0;
    for (int32_t i = 0; i < app.found.found_count; ++i)
        if (app.found.files[i].checked)
            sum += static_cast<uint64_t>(app.found.files[i].size);
    return static_cast<int64_t>(sum);
}

// The id of a deleted file of the volume, from a scan of its own. A deleted
// short name has lost its first letter, so the file is known by its size.
std::string id_of(const std::filesystem::path& img, int64_t size)
{
    cli::Session s;
    s.host.verbose = false;
    if (cli::open_and_scan(s, {img.string()}) != cli::exit_ok)
        return {};
    for (int32_t i = 0; i < s.app.found.found_count; ++i)
        if (s.app.found.files[i].size == size)
            return cli::file_id(s.app.found.files[i]);
    return {};
}

TEST(CliSelection, RecoverAndWipeKeepTheCheckedTotalTheSumOfTheCheckedSizes)
{
    if (!have_fat_tools())
        GTEST_SKIP() << "mkfs.fat, mtools or The Sleuth Kit missing";
    struct Case {
        const char* what;
        bool wipe;
        std::vector<int64_t> ids;   // the sizes of the files named by id; empty: --all
    };
    const Case cases[] = {
        {"recover --all", false, {}},
        {"recover one id named twice", false, {12000, 12000}},
        {"wipe --all", true, {}},
        {"wipe one id named twice", true, {12000, 12000}},
        {"wipe two ids", true, {5000, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto img = make_volume(dir);
        cli::Options o;
        o.sources = {img.string()};
        o.quiet = true;
        o.all = c.ids.empty();
        for (int64_t size : c.ids) {
            o.ids.push_back(id_of(img, size));
            ASSERT_FALSE(o.ids.back().empty()) << "no deleted file of " << size << " bytes";
        }
        cli::Session s;
        s.host.verbose = false;
        int rc = 0;
        if (c.wipe) {
            o.yes = true;
            rc = cli::cmd_wipe(s, o);
        } else {
            o.out = (dir.path() / "out").string();
            rc = cli::cmd_recover(s, o);
        }
        EXPECT_EQ(rc, cli::exit_ok);
        EXPECT_EQ(s.app.checked_total, checked_sum(s.app));
        EXPECT_GE(s.app.checked_total, 0);
    }
}

} // namespace
} // namespace fw::test
