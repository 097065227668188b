// The window's route to devices through udisks2, against a stand-in service
// on a private bus: the devices it lists, a scan of a volume only udisks2 can
// open, a write for a wipe, and a refusal.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <thread>
#include <unistd.h>

#include "model/app_state.h"
#include "support/fat_fixture.h"
#include "support/test_host.h"
#include "support/tools.h"
#include "ui/fake_udisks_bus.h"
#include "ui/udisks_client.h"
#include "volume/volume_reader.h"

namespace fw {
namespace {

using test::TempDir;

int argc = 1;
char arg0[] = "udisks_test";
char* argv[] = {arg0, nullptr};

// Made once and never destroyed, as the toolkit wants.
void ensure_application()
{
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    (void)a;
}

// Device nodes no process sees: only udisks2 can open them.
const std::string readable = "/dev/fennowick-absent/sdz1";
const std::string refused = "/dev/fennowick-absent/sdz2";
const std::string busy = "/dev/fennowick-absent/sdz3";

// How many of this process's descriptors have the file open.
int descriptors_on(const std::string& file)
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        n += std::filesystem::read_symlink(e.path(), ec) == file;
    }
    return n;
}

// The same once the count is `expected`, or after ten seconds: the bus's
// thread lets go of the messages that carried a descriptor in its own time.
int settled_descriptors_on(const std::string& file, int expected)
{
    int n = descriptors_on(file);
    for (int i = 0; i < 1000 && n != expected; ++i) {
        ::usleep(10000);
        n = descriptors_on(file);
    }
    return n;
}

class Udisks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ensure_application();
        if (!test::have_program("dbus-daemon") || !test::have_program("mkfs.fat") || !test::have_program("mcopy"))
            return;
        dir_ = new TempDir;
        image_ = (*dir_ / "stick.img").string();
        test::make_fat_image(image_, 16, 8192, 2);
        test::put_file(image_, "::/keep report.txt", std::string(3000, 'k'));
        test::put_file(image_, "::/gone report.txt", std::string(7000, 'g'));
        test::mtools("mdel -i " + test::sh_quote(image_) + " \"::/gone report.txt\"");
        service_ = new test::FakeUdisksBus({{readable, image_, "open"}, {refused, image_, "refuse"}, {busy, image_, "busy"}},
                                           (*dir_ / "calls.log").string());
    }
    static void TearDownTestSuite()
    {
        delete service_;
        delete dir_;
    }
    void SetUp() override
    {
        if (!dir_)
            GTEST_SKIP() << "dbus-daemon, mkfs.fat or mtools missing";
        ASSERT_TRUE(service_->failure().empty()) << service_->failure();
    }

    // What the stand-in service was asked since the last look.
    static std::string service_calls() { return service_->calls(); }

    static bool found_deleted_file(const AppState& app)
    {
        for (int32_t i = 0; i < app.found.found_count; ++i)
            if (app.found.files[i].name == "gone report.txt" && app.found.files[i].size == 7000)
                return true;
        return false;
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::string image_;
    static inline test::FakeUdisksBus* service_ = nullptr;
};

TEST_F(Udisks, ListsTheDevicesWithAFileSystemThatAreNotHidden)
{
    ui::UdisksClient client;
    std::vector<ui::UdisksBlock> blocks;
    std::string why;
    ASSERT_TRUE(client.list_blocks(blocks, &why)) << why;
    ASSERT_EQ(blocks.size(), 3u);
    const std::string devices[] = {readable, refused, busy};
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(blocks[i].device);
        EXPECT_EQ(blocks[i].device, devices[i]);
        EXPECT_EQ(blocks[i].size, 8192 * 1024);
        EXPECT_EQ(blocks[i].id_type, "vfat");
        EXPECT_EQ(blocks[i].id_version, "FAT16");
        EXPECT_EQ(blocks[i].label, "FENNO" + std::to_string(i + 1));
        EXPECT_EQ(blocks[i].drive, "Fenno Stick 3000");
    }

    // The window's list shows them without opening them.
    AppState app;
    test::TestHost host;
    service_calls();
    ui::DriveListing listing = ui::list_drives(app.found, host, {image_}, true, &client);
    EXPECT_TRUE(listing.through_udisks);
    EXPECT_TRUE(listing.errors.empty());
    ASSERT_EQ(app.found.drives.size(), 4u);
    EXPECT_EQ(app.found.drives[0].source.path, image_);
    const DriveInfo& d = app.found.drives[1];
    EXPECT_EQ(d.letter, 'd');
    EXPECT_EQ(d.source.path, readable);
    EXPECT_EQ(d.description, readable + " (FENNO1, Fenno Stick 3000)");
    EXPECT_EQ(d.fs_type, "FAT16");
    EXPECT_EQ(d.fs_name, "FAT");
    EXPECT_EQ(d.total_bytes, 8192 * 1024);
    EXPECT_EQ(d.free_bytes, -1);
    EXPECT_EQ(service_calls().find("Open"), std::string::npos) << "listing asks for no password";
}

TEST_F(Udisks, AScanReadsAVolumeOnlyUdisksCanOpen)
{
    // The exclusive open of the third device fails as for a mounted volume:
    // the plain open serves instead. The window scans on a worker thread, so
    // the opener is asked from one too.
    struct Case {
        std::string device;
        bool on_worker;
    } cases[] = {{readable, false}, {busy, false}, {readable, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + (c.on_worker ? " on a worker thread" : ""));
        {
            ui::UdisksClient client;
            client.install_opener();
            AppState app;
            test::TestHost host;
            ui::list_drives(app.found, host, {}, true, &client);
            ASSERT_EQ(app.found.drives.size(), 3u);
            for (auto& d : app.found.drives)
                d.selected = d.source.path == c.device;
            service_calls();
            bool scanned = false;
            if (c.on_worker)
                std::thread([&] { scanned = scan_selected(app, host).any_scanned; }).join();
            else
                scanned = scan_selected(app, host).any_scanned;
            ASSERT_TRUE(scanned) << host.all();
            EXPECT_EQ(settled_descriptors_on(image_, 1), 1) << "the one descriptor kept for the readers";
            EXPECT_TRUE(found_deleted_file(app)) << host.all();
            const std::string calls = service_calls();
            EXPECT_NE(calls.find("OpenForBackup " + c.device), std::string::npos) << calls;
            EXPECT_EQ(calls.find("OpenDevice") != std::string::npos, c.device == busy) << calls;
            EXPECT_EQ(calls.find("OpenForBackup " + c.device), calls.rfind("OpenForBackup " + c.device))
                << "the readers of one scan share one open\n"
                << calls;
        }
        EXPECT_EQ(settled_descriptors_on(image_, 0), 0) << "every descriptor handed over is closed";
    }
}

TEST_F(Udisks, AWipeWritesThroughOpenForRestore)
{
    // The exclusive open for writing is refused while the volume is mounted
    // or this program's own readers hold it exclusively: the plain open
    // for writing serves then.
    struct Case {
        std::string device;
        std::string method;
    } cases[] = {{readable, "OpenForRestore"}, {busy, "OpenDevice"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        ui::UdisksClient client;
        client.install_opener();
        std::vector<ui::UdisksBlock> blocks;
        ASSERT_TRUE(client.list_blocks(blocks));
        test::TestHost host;
        ReaderOpening opened = VolumeReader::open(host, "d", {c.device, 0, 0}, 8);
        ASSERT_TRUE(opened) << host.all();
        const std::string before = test::read_file(image_);
        std::string sector(512, '\x5a');
        const int64_t at = 16000;   // free space near the end of the volume
        service_calls();
        ASSERT_EQ(opened.reader->write_sectors(1, sector.data(), at), 512);
        EXPECT_NE(service_calls().find(c.method + " " + c.device), std::string::npos);
        std::string after = test::read_file(image_);
        EXPECT_EQ(after.substr(at * 512, 512), sector);
        after.replace(at * 512, 512, before.substr(at * 512, 512));
        EXPECT_TRUE(after == before) << "nothing else changed";
        test::write_file(image_, before);
    }
}

TEST_F(Udisks, ARefusalGivesTheClearMessage)
{
    ui::UdisksClient client;
    client.install_opener();
    AppState app;
    test::TestHost host;
    ui::list_drives(app.found, host, {}, true, &client);
    ASSERT_EQ(app.found.drives.size(), 3u);
    for (auto& d : app.found.drives)
        d.selected = d.source.path == refused;
    EXPECT_FALSE(scan_selected(app, host).any_scanned);
    EXPECT_EQ(app.found.found_count, 0);
    EXPECT_TRUE(host.logged(" Unable to read drive. Administrator rights may be required. udisks2 refused to open " +
                            refused +
                            " (org.freedesktop.UDisks2.Error.NotAuthorizedDismissed): the administrator's password "
                            "was not given."))
        << host.all();
    bool in_box = false;
    for (const auto& l : host.lines)
        in_box = in_box || (l.show && l.msg.find("Unable to read drive") != std::string::npos);
    EXPECT_TRUE(in_box) << "the refusal is shown in a box, not only logged";

    std::string why;
    EXPECT_EQ(client.open_device(refused, false, &why), -1);
    EXPECT_NE(why.find("NotAuthorized"), std::string::npos) << why;
    why.clear();
    EXPECT_EQ(client.open_device("/dev/fennowick-absent/unlisted", false, &why), -1);
    EXPECT_TRUE(why.empty()) << "a device udisks2 did not list is none of its business: " << why;
}

TEST_F(Udisks, WithoutTheServiceTheMachinesTableIsUsed)
{
    // A bus without udisks2 on it: the private bus with its name dropped is
    // not at hand, so a bus address nothing listens on stands for it.
    ::setenv(ui::udisks_bus_variable, ("unix:path=" + (*dir_ / "no-bus").string()).c_str(), 1);
    {
        ui::UdisksClient client;
        std::vector<ui::UdisksBlock> blocks;
        EXPECT_FALSE(client.list_blocks(blocks));
        AppState app;
        test::TestHost host;
        ui::DriveListing listing = ui::list_drives(app.found, host, {image_}, false, &client);
        EXPECT_FALSE(listing.through_udisks);
        ASSERT_EQ(app.found.drives.size(), 1u);
        EXPECT_EQ(app.found.drives[0].source.path, image_);
    }
    ::setenv(ui::udisks_bus_variable, service_->address().c_str(), 1);
}

// Devices a user may not open give the message once, with what to do; other
// failures (a card reader without a card) and a root process stay quiet.
TEST(UdisksNotes, DevicesTheUserMayNotOpenGiveTheMessageWithWhatToDo)
{
    ui::DriveListing listing;
    listing.errors.push_back({"/tmp/missing.img", "No such file or directory", ENOENT});
    listing.unreadable = {{"/dev/sda1", "Permission denied", EACCES},
                          {"/dev/sdc", "No medium found", ENOMEDIUM},
                          {"/dev/sda2", "Permission denied", EACCES}};
    auto joined = [](const std::vector<QString>& notes) {
        std::string s;
        for (const auto& n : notes)
            s += n.toStdString() + "\n";
        return s;
    };
    const std::string expected =
        " Error: cannot read /tmp/missing.img: No such file or directory\n"
        " Unable to read drive. Administrator rights may be required. Run as root, or install udisks2 so that the "
        "window can ask for the administrator's password. (/dev/sda1, /dev/sda2)\n";
    if (::geteuid() != 0) {
        EXPECT_EQ(joined(ui::listing_notes(listing, english_base)), expected);
        return;
    }
    EXPECT_EQ(joined(ui::listing_notes(listing, english_base)),
              " Error: cannot read /tmp/missing.img: No such file or directory\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                std::_Exit(2);
            std::_Exit(joined(ui::listing_notes(listing, english_base)) == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace fw
