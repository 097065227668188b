// Sources opened by someone else: the opener the volume layer asks when the
// system refuses a path, and how a scan, a write and a refusal go through it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "model/app_state.h"
#include "operations/drive_list.h"
#include "support/fat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"
#include "volume/probe.h"
#include "volume/volume_reader.h"

namespace fw {
namespace {

using test::TempDir;

// A device node no process sees: only the opener can reach it.
const std::string hidden_device = "/dev/fennowick-absent/sdz1";

int open_descriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Installs an opener for the life of the object.
struct OpenerScope {
    explicit OpenerScope(SourceOpener opener) { set_source_opener(std::move(opener)); }
    ~OpenerScope() { set_source_opener({}); }
};

// An opener that hands out the descriptor of `image` for hidden_device, the
// way a service hands one over: a new descriptor per call, write-only when
// asked for writing. Counts what it was asked.
struct ImageOpener {
    std::filesystem::path image;
    int reads = 0;
    int writes = 0;
    std::vector<std::string> asked;

    SourceOpener opener()
    {
        return [this](const std::string& path, bool for_writing, std::string* why) {
            asked.push_back(path);
            if (path != hidden_device)
                return -1;
            ++(for_writing ? writes : reads);
            return ::open(image.c_str(), (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        };
    }
};

class SourceOpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::have_program("mkfs.fat") || !test::have_program("mcopy"))
            GTEST_SKIP() << "mkfs.fat or mtools missing";
        image_ = dir_ / "stick.img";
        test::make_fat_image(image_, 16, 8192, 2);
        test::put_file(image_, "::/keep report.txt", std::string(3000, 'k'));
        test::put_file(image_, "::/gone report.txt", std::string(7000, 'g'));
        test::mtools("mdel -i " + test::sh_quote(image_.string()) + " \"::/gone report.txt\"");
    }

    TempDir dir_;
    std::filesystem::path image_;
};

TEST_F(SourceOpenerTest, AskedOnlyWhenTheSystemRefusesThePath)
{
    ImageOpener o{image_, 0, 0, {}};
    OpenerScope scope(o.opener());
    struct Case {
        std::string path;
        bool asked;
    } cases[] = {
        {image_.string(), false},                 // open(2) opens it
        {hidden_device, true},                    // ENOENT: a node this process does not see
        {(dir_ / "stick.img" / "x").string(), false},   // ENOTDIR: nothing anyone could open
    };
    for (const auto& c : cases) {
        o.asked.clear();
        int fd = open_source(c.path, false);
        EXPECT_EQ(!o.asked.empty(), c.asked) << c.path;
        EXPECT_EQ(fd >= 0, c.path != cases[2].path) << c.path;
        if (fd >= 0)
            ::close(fd);
    }
}

TEST_F(SourceOpenerTest, AScanReadsAVolumeOnlyTheOpenerCanReach)
{
    const int before = open_descriptors();
    {
        ImageOpener o{image_, 0, 0, {}};
        OpenerScope scope(o.opener());
        AppState app;
        test::TestHost host;
        std::vector<SourceError> errors;
        get_drives(app.found, host, {hidden_device}, false, &errors);
        ASSERT_TRUE(errors.empty()) << errors[0].message;
        ASSERT_EQ(app.found.drives.size(), 1u);
        const DriveInfo& d = app.found.drives[0];
        EXPECT_EQ(d.source.path, hidden_device);
        EXPECT_EQ(d.total_bytes, 8192 * 1024);
        EXPECT_EQ(d.fs_type, "FAT16");
        EXPECT_GT(d.cluster_size, 0);
        EXPECT_GT(d.free_bytes, 0);

        ASSERT_TRUE(scan_selected(app, host).any_scanned) << host.all();
        bool found = false;
        for (int32_t i = 0; i < app.found.found_count; ++i) {
            const FoundFile& f = app.found.files[i];
            if (f.name == "gone report.txt") {
                found = true;
                EXPECT_EQ(f.size, 7000);
            }
            EXPECT_NE(f.name, "keep report.txt");
        }
        EXPECT_TRUE(found) << host.all();
        EXPECT_GT(o.reads, 0);
        EXPECT_EQ(o.writes, 0);
    }
    EXPECT_EQ(open_descriptors(), before) << "every descriptor the opener handed out is closed";
}

TEST_F(SourceOpenerTest, WritesAskTheOpenerForWriting)
{
    ImageOpener o{image_, 0, 0, {}};
    OpenerScope scope(o.opener());
    test::TestHost host;
    ReaderOpening opened = VolumeReader::open(host, "c", {hidden_device, 0, 0}, 8);
    ASSERT_TRUE(opened) << host.all();
    std::string sector(512, '\x5a');
    const int64_t at = 8000;   // a sector well inside the data area
    EXPECT_EQ(opened.reader->write_sectors(1, sector.data(), at), 512);
    EXPECT_EQ(o.writes, 1);
    std::string bytes = test::read_file(image_);
    EXPECT_EQ(bytes.substr(at * 512, 512), sector);
}

TEST_F(SourceOpenerTest, ARefusalSaysWhatTheOpenerSaid)
{
    OpenerScope scope([](const std::string& path, bool, std::string* why) {
        *why = "the administrator's password was not given";
        return -1;
    });
    test::TestHost host;
    ReaderOpening failed = VolumeReader::open(host, "c", {hidden_device, 0, 0}, 8);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error, ReaderError::cannot_open);
    EXPECT_EQ(failed.system_error, ENOENT);
    report_open_failure(host, failed);
    EXPECT_TRUE(host.logged(" Unable to read drive. Administrator rights may be required. the administrator's "
                            "password was not given"))
        << host.all();

    AppState app;
    std::vector<SourceError> errors;
    get_drives(app.found, host, {hidden_device}, false, &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].system_error, ENOENT);
    EXPECT_NE(errors[0].message.find("the administrator's password was not given"), std::string::npos)
        << errors[0].message;
    EXPECT_TRUE(app.found.drives.empty());
}

// A process that is not root and has no opener is told what to do.
TEST_F(SourceOpenerTest, WithoutAnOpenerAUserIsToldToRunAsRootOrInstallUdisks)
{
    if (!test::is_root())
        GTEST_SKIP() << "needs root to become another user";
    ASSERT_EQ(::chmod(image_.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                std::_Exit(2);
            test::TestHost host;
            ReaderOpening failed = VolumeReader::open(host, "c", {image_.string(), 0, 0}, 8);
            if (failed || failed.system_error != EACCES)
                std::_Exit(3);
            report_open_failure(host, failed);
            std::fprintf(stderr, "%s", host.all().c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Unable to read drive\\. Administrator rights may be required\\. Run as root, or install udisks2");
}

} // namespace
} // namespace fw
