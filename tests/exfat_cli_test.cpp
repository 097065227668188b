// The command-line program on a real exFAT volume: the drive table names it,
// and a recovery of every file keeps their folders and modification times.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "support/cli_runner.h"
#include "support/exfat_fixture.h"
#include "support/tools.h"

namespace fw::test {
namespace {

using json = nlohmann::json;

// Builds an exFAT sample with 4096-byte clusters. "drives --json" must list one exFAT drive with
// that cluster size. "recover --all" with --keep-folders must write every deleted file, byte for
// byte, under its folder path, with none failed.
TEST(ExfatCli, DrivesNameItAndRecoverWritesEveryFileWithItsFoldersAndTime)
{
    if (!have_exfat_tools())
        GTEST_SKIP() << "needs root, /dev/fuse, mkfs.exfat, mount.exfat-fuse, losetup and The Sleuth Kit";
    TempDir dir;
    const ExfatSample s = make_exfat_sample(dir.path(), "cli", 64, 4096);

    CliResult d = run_cli({"drives", "--json", s.img.string()});
    ASSERT_EQ(d.code, 0) << d.err;
    const json drives = json::parse(d.out);
    ASSERT_EQ(drives["drives"].size(), 1u) << d.out;
    EXPECT_EQ(drives["drives"][0]["fs_name"], "exFAT");
    EXPECT_EQ(drives["drives"][0]["cluster_size"], 4096);

    const std::filesystem::path out = dir / "out";
    CliResult r = run_cli({"recover", "--json", "--keep-folders", "--preserve-times", "--all", "--out", out.string(),
                           s.img.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const json doc = json::parse(r.out);
    EXPECT_EQ(doc["summary"]["written"], static_cast<int>(s.deleted.size()));
    EXPECT_EQ(doc["summary"]["failed"], 0);
    for (const auto& [path, bytes] : s.deleted)
        EXPECT_TRUE(same_bytes(read_file(out / path), bytes)) << path;
    // --preserve-times must give the recovered fragmented file the modification time the sample
    // stores for it, in seconds since the epoch.
    struct stat st {};
    ASSERT_EQ(::stat((out / exfat_sample_fragmented).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1614834367);   // 2021-03-04 05:06:07 UTC
}

} // namespace
} // namespace fw::test
