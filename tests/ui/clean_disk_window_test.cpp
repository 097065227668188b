// The Clean Disk window on the offscreen platform: the drive box and its
// effect on the Directory Entries box, the missing choices, a cleaning of a
// mounted NTFS volume run to its end and one stopped midway, and a fresh
// start at each opening. What the cleanings erase is tested on the raw
// volumes by the core's own suite.
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "model/settings.h"
#include "ui/clean_disk_window.h"
#include "ui/window_support.h"

namespace {

using fw::test::pattern_bytes;

bool can_mount_ntfs()
{
    return fw::test::is_root() && fw::test::have_program("mkntfs") && fw::test::have_program("ntfs-3g") &&
           fs::exists("/dev/fuse");
}

QString log_of(fw::ui::CleanDiskWindow& w) { return find<QPlainTextEdit>(w, "clean_log")->toPlainText(); }

class CleanDiskWindowTest : public MainWindowTest {};

TEST_F(CleanDiskWindowTest, TheDriveBoxOffersDirectoryEntriesForNtfsOnlyAndMissingChoicesAreLogged)
{
    if (!can_mount_ntfs())
        GTEST_SKIP() << "needs root, mkntfs, ntfs-3g and FUSE";
    fw::test::TempDir dir;
    const fs::path ntfs = dir / "n.img";
    ASSERT_EQ(fw::test::run("truncate -s 16M " + sh_quote(ntfs.string()) + " && mkntfs -F -q -Q " +
                            sh_quote(ntfs.string()) + " >/dev/null 2>&1"),
              0);
    fw::ui::MainWindow main({vol->c.string(), ntfs.string()}, false, std::make_unique<fw::MemorySettings>());
    main.show();
    fw::ui::CleanDiskWindow w(main.state(), &main);
    w.set_drives(main.drive_list());
    w.show();
    auto* box = find<QComboBox>(w, "clean_drive_box");
    auto* entries = find<QCheckBox>(w, "directory_entries_box");
    auto* start = find<QPushButton>(w, "start_clean_button");
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), "[Select drive]");
    EXPECT_EQ(box->itemText(1), "C:\\  FAT");
    EXPECT_EQ(box->itemText(2), "D:\\  NTFS");
    EXPECT_TRUE(log_of(w).startsWith(" Clean Disk module was loaded at ")) << log_of(w).toStdString();
    EXPECT_EQ(w.windowTitle(), "Fennowick - Clean Disk");

    start->click();
    EXPECT_TRUE(log_of(w).endsWith(" No drive to clean")) << log_of(w).toStdString();
    box->setCurrentIndex(2);
    EXPECT_TRUE(entries->isEnabled());
    entries->setChecked(true);
    box->setCurrentIndex(1);
    EXPECT_FALSE(entries->isEnabled());
    EXPECT_FALSE(entries->isChecked());
    start->click();
    EXPECT_TRUE(log_of(w).endsWith(" No action selected")) << log_of(w).toStdString();
    EXPECT_FALSE(w.cleaning());

    // Not mounted: said in the log, nothing done.
    find<QCheckBox>(w, "cluster_tips_box")->setChecked(true);
    QSignalSpy finished(&w, &fw::ui::CleanDiskWindow::clean_finished);
    start->click();
    if (w.cleaning())
        ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(log_of(w).contains("mounted")) << log_of(w).toStdString();
    EXPECT_EQ(start->text(), "Start Clean");

    // Each opening starts afresh.
    w.hide();
    w.show();
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_FALSE(find<QCheckBox>(w, "cluster_tips_box")->isChecked());
    EXPECT_EQ(log_of(w).count('\n'), 0) << log_of(w).toStdString();
}

TEST_F(CleanDiskWindowTest, CleansAMountedNtfsVolumeAndStopsWhenAsked)
{
    if (!can_mount_ntfs())
        GTEST_SKIP() << "needs root, mkntfs, ntfs-3g and FUSE";
    fw::test::TempDir dir;
    const fs::path img = dir / "n.img";
    const fs::path mnt = dir / "mnt";
    fs::create_directory(mnt);
    const auto q = [](const fs::path& p) { return sh_quote(p.string()); };
    ASSERT_EQ(fw::test::run("truncate -s 24M " + q(img) + " && mkntfs -F -q -Q " + q(img) + " >/dev/null 2>&1"), 0);
    if (fw::test::run("ntfs-3g " + q(img) + " " + q(mnt) + " 2>&1") != 0)
        GTEST_SKIP() << "ntfs-3g cannot mount here";
    struct Unmount {
        std::string cmd;
        ~Unmount() { fw::test::run(cmd); }
    } unmount{"umount " + q(mnt)};
    fw::test::write_file(mnt / "kept.txt", pattern_bytes(5000, 51));
    fw::test::write_file(mnt / "gone.txt", pattern_bytes(9000, 52));
    fs::remove(mnt / "gone.txt");

    fw::ui::MainWindow main({img.string()}, false, std::make_unique<fw::MemorySettings>());
    main.show();
    fw::ui::CleanDiskWindow w(main.state(), &main);
    w.set_drives(main.drive_list());
    w.show();
    find<QComboBox>(w, "clean_drive_box")->setCurrentIndex(1);
    for (const char* name : {"directory_entries_box", "cluster_tips_box", "free_space_box"})
        find<QCheckBox>(w, name)->setChecked(true);
    auto* start = find<QPushButton>(w, "start_clean_button");
    {
        QSignalSpy finished(&w, &fw::ui::CleanDiskWindow::clean_finished);
        start->click();
        ASSERT_TRUE(w.cleaning());
        EXPECT_EQ(start->text(), "Stop Clean");
        EXPECT_FALSE(find<QComboBox>(w, "clean_drive_box")->isEnabled());
        EXPECT_TRUE(find<QPushButton>(w, "clean_stop_button")->isEnabled());
        ASSERT_TRUE(finished.wait(120000));
    }
    const QStringList lines = log_of(w).split('\n');
    const QStringList want = {" Erase directory entries ...", " Ok", " Erase cluster tips ...", " Ok",
                              " Erase free space ...", " Ok"};
    ASSERT_GE(lines.size(), want.size() + 1) << log_of(w).toStdString();
    QStringList steps;
    for (const QString& l : lines)
        if (want.contains(l))
            steps << l;
    EXPECT_EQ(steps, want) << log_of(w).toStdString();
    EXPECT_EQ(start->text(), "Start Clean");
    EXPECT_TRUE(fw::test::same_bytes(fw::test::read_file(mnt / "kept.txt"), pattern_bytes(5000, 51)));

    // Stopped as soon as it begins: the cleaning under way ends with
    // " Process interrupted" and the ones after it are skipped.
    {
        QSignalSpy finished(&w, &fw::ui::CleanDiskWindow::clean_finished);
        start->click();
        ASSERT_TRUE(w.cleaning());
        start->click();
        ASSERT_TRUE(finished.wait(120000));
    }
    const QString log = log_of(w);
    EXPECT_TRUE(log.endsWith(" Process interrupted")) << log.toStdString();
    EXPECT_EQ(log.count(" Erase free space ..."), 1) << log.toStdString();
}

} // namespace
