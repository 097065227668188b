// The exFAT scan on real volumes made by mkfs.exfat and written through the
// exFAT FUSE driver, with The Sleuth Kit's fls as the oracle of what each
// deleted file is called, where it was and how large it is.
#include <gtest/gtest.h>

#include <map>

#include "engine/datetime.h"
#include "engine/exfat/exfat_engine.h"
#include "engine/recovery.h"
#include "support/exfat_fixture.h"
#include "support/fat_fixture.h"
#include "support/tools.h"

namespace fw::test {
namespace {

struct Samples {
    TempDir dir;
    std::vector<ExfatSample> all;
    std::vector<std::string> names;
};
Samples* samples = nullptr;

class ExfatScan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (samples || !have_exfat_tools())
            return;
        samples = new Samples;
        struct Kind {
            const char* name;
            int mib;
            uint32_t cluster;
            uint32_t sector;
        } kinds[] = {
            {"clusters-4k", 64, 4096, 512},
            {"clusters-512", 32, 512, 512},
            {"clusters-128k", 96, 131072, 512},
            {"sectors-4k", 64, 4096, 4096},
        };
        for (const auto& k : kinds) {
            samples->all.push_back(make_exfat_sample(samples->dir.path(), k.name, k.mib, k.cluster, k.sector));
            samples->names.push_back(k.name);
        }
    }
    void SetUp() override
    {
        if (!samples)
            GTEST_SKIP() << "needs root, /dev/fuse, mkfs.exfat, mount.exfat-fuse, losetup and The Sleuth Kit";
    }
};

// The driver shrinks a folder as its last entries go, freeing the clusters
// that held them; the scan finds those in the free clusters after the
// folder, where fls stops at the end of the chain. So every file fls lists
// is listed with the same size, and all that was deleted is listed.
TEST_F(ExfatScan, ListsWhatFlsListsAndWhatItsShrunkFoldersLost)
{
    for (size_t i = 0; i < samples->all.size(); ++i) {
        const ExfatSample& s = samples->all[i];
        ExfatScanRun r;
        scan_exfat_image(r, s.img);
        ASSERT_EQ(r.result, 1) << samples->names[i] << "\n" << r.host.all();
        std::map<std::string, int64_t> ours, theirs;
        for (const FoundFile& f : r.app.found.files)
            ours[fls_style_path(f)] = f.size;
        for (const FlsFile& f : fls_deleted_files(s.img))
            if (f.size > 0)
                theirs[f.path] = f.size;
        for (const auto& [path, size] : theirs)
            EXPECT_EQ(ours.count(path) ? ours[path] : -1, size) << samples->names[i] << " " << path;
        std::map<std::string, int64_t> written;
        for (const auto& [path, bytes] : s.deleted)
            written[path] = static_cast<int64_t>(bytes.size());
        for (const auto& [path, size] : written)
            EXPECT_EQ(ours.count(path) ? ours[path] : -1, size) << samples->names[i] << " " << path;
        EXPECT_EQ(ours.size(), written.size()) << samples->names[i];
        EXPECT_EQ(r.host.found_count, static_cast<int64_t>(r.app.found.files.size()));
        EXPECT_EQ(r.host.progress, 100);
        EXPECT_FALSE(r.host.logged("skipped")) << r.host.all();
    }
}

TEST_F(ExfatScan, RecordsCarryTheirFolderClustersTimesAndGrades)
{
    const ExfatSample& s = samples->all[0];
    ExfatScanRun r;
    scan_exfat_image(r, s.img);
    const FoundFile* gone = find(r.app, "gone.bin");
    const FoundFile* frag = find(r.app, exfat_sample_fragmented);
    const FoundFile* deep = find(r.app, "deep.dat");
    const FoundFile* photo = find(r.app, "IMG 0001.jpg");
    ASSERT_TRUE(gone && frag && deep && photo) << r.host.all();
    EXPECT_EQ(gone->path, "C:\\");
    EXPECT_EQ(deep->path, "C:\\Photos Ω\\sub\\");
    EXPECT_EQ(photo->path, "C:\\Photos Ω\\");
    EXPECT_EQ(gone->fs_name, "exFAT");
    // The id is the file entry's place: 32-byte units from the volume's start.
    const std::string boot = read_file(s.img).substr(0, 512);
    const int64_t heap = static_cast<int64_t>(static_cast<uint8_t>(boot[88]) | static_cast<uint8_t>(boot[89]) << 8 |
                                              static_cast<uint8_t>(boot[90]) << 16) * 512;
    EXPECT_EQ(static_cast<int64_t>(gone->record_no) * 32,
              heap + (gone->entry_cluster - 2) * 4096 + static_cast<int64_t>(gone->entry_offset));
    // Whole and untouched: every cluster free.
    EXPECT_EQ(gone->grade, 100);
    EXPECT_EQ(photo->grade, 100);
    // The fragmented file's next cluster holds the live file: only its first
    // cluster counts, one of size / cluster + 1.
    EXPECT_EQ(frag->grade, 14);
    double when = 0;
    ASSERT_TRUE(encode_date_time(2021, 3, 4, 5, 6, 7, when));
    EXPECT_NEAR(frag->modified, when, 1e-7);
    EXPECT_GT(frag->created, when);
    // The deleted folders are in the drive's folder cache, marked deleted.
    const DriveInfo& d = r.app.found.drives[0];
    bool photos_deleted = false;
    for (const FolderEntry& e : d.folders)
        if (e.name == "Photos Ω")
            photos_deleted = e.deleted;
    EXPECT_TRUE(photos_deleted);
}

TEST_F(ExfatScan, StopEndsTheWalkEarly)
{
    const ExfatSample& s = samples->all[1];
    ExfatScanRun r;
    int calls = 0;
    r.host.on_events = [&] {
        if (++calls == 3)
            r.app.stop.request_stop();
    };
    scan_exfat_image(r, s.img);
    EXPECT_EQ(r.result, 1);
    EXPECT_LT(r.app.found.files.size(), s.deleted.size());
}

// The driver grows a folder by the first free cluster after its last one,
// which lies past every file written into it meanwhile; deleting the folder
// shrinks it to its first cluster and frees the rest. Here the first
// cluster ends inside an entry set and the rest of the folder lies past
// 125 freed clusters of its files: the set completed there, and every set
// after it, are found, and the file whose set was cut comes back whole.
TEST(ExfatScanReal, DeletedFolderGoesOnPastTheFilesWrittenBeforeItGrew)
{
    if (!have_exfat_tools())
        GTEST_SKIP() << "needs root, /dev/fuse, mkfs.exfat, mount.exfat-fuse, losetup and The Sleuth Kit";
    TempDir dir;
    const auto img = dir.path() / "grown.img";
    make_exfat_image(img, 16, 4096);
    // Names of 40 characters: sets of 5 entries, so that the 26th set takes
    // the last 3 entries of the first cluster and 2 of the next.
    auto name_of = [](int n) {
        std::string s = "a file with a name of forty characters";
        s += static_cast<char>('A' + n / 26);
        s += static_cast<char>('a' + n % 26);
        return s;
    };
    auto bytes_of = [](int n) { return std::string(5 * 4096 - 100, static_cast<char>('0' + n % 64)); };
    {
        ExfatMount m(img, dir.path() / "mnt");
        std::filesystem::create_directory(m / "grown");
        for (int n = 0; n < 30; ++n)
            write_file(m / ("grown/" + name_of(n)), bytes_of(n));
        std::filesystem::remove_all(m / "grown");
        m.close();
    }
    ExfatScanRun r;
    scan_exfat_image(r, img);
    ASSERT_EQ(r.result, 1) << r.host.all();
    for (int n = 0; n < 30; ++n) {
        const FoundFile* f = find(r.app, name_of(n));
        ASSERT_TRUE(f) << name_of(n) << "\n" << r.host.all();
        EXPECT_EQ(f->path, "C:\\grown\\") << name_of(n);
        EXPECT_EQ(f->size, 5 * 4096 - 100) << name_of(n);
    }
    EXPECT_EQ(r.app.found.files.size(), 30u);
    const FoundFile* cut = find(r.app, name_of(25));
    TestHost host;
    ASSERT_EQ(recover_into_path(r.app, host, *cut, dir.path() / "cut", recover_exfat_file), FileOutcome::ok)
        << host.all();
    EXPECT_EQ(read_file(dir.path() / "cut"), bytes_of(25));
}

} // namespace
} // namespace fw::test
