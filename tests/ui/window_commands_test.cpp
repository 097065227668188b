// The main window's recovery and wipe on the worker thread, administrator
// mode and its raw reads, the start-up sequence with its settings, and the
// language switch, on the offscreen platform over volumes made with the
// real tools.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "ui/filter_dialog.h"
#include "ui/preview_pane.h"

#include <QBuffer>
#include <QSignalSpy>
#include <deque>
#include <set>

#include "model/lang_text.h"
#include "model/settings.h"
#include "ui/window_support.h"

namespace {

using fw::test::pattern_bytes;
using fw::test::read_file;
using fw::test::same_bytes;

// Answers the boxes and file dialogs the window opens, in order: a box with
// the given button, a file dialog with a file name (empty: Cancel). Keeps the
// boxes' texts.
class Answers {
public:
    Answers()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                texts << box->text();
                QMessageBox::StandardButton b = buttons.empty() ? QMessageBox::Ok : buttons.front();
                if (!buttons.empty())
                    buttons.pop_front();
                if (QAbstractButton* button = box->button(b))
                    button->click();
                else
                    box->done(b);
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                const QString file = files.empty() ? QString() : files.front();
                if (!files.empty())
                    files.pop_front();
                ++dialogs;
                if (file.isEmpty()) {
                    dialog->reject();
                } else {
                    // Typed into the name box, as a user may type a whole path.
                    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
                        name->setText(file);
                    QMetaObject::invokeMethod(dialog, "accept");
                }
            }
        });
        timer_.start();
    }
    std::deque<QMessageBox::StandardButton> buttons;
    std::deque<QString> files;
    QStringList texts;
    int dialogs = 0;

private:
    QTimer timer_;
};

bool wait_for_run(fw::ui::MainWindow& w)
{
    return QTest::qWaitFor([&] { return !w.undeleting() && !w.wiping(); }, 30000);
}

std::set<std::string> files_under(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            names.insert(fs::relative(e.path(), dir).generic_string());
    return names;
}

// Opens the Folders panel on the node whose caption begins with `caption`.
void show_folder(fw::ui::MainWindow& w, const QString& caption)
{
    auto* tree = find<QTreeWidget>(w, "folders_tree");
    const auto items = tree->findItems(caption, Qt::MatchStartsWith | Qt::MatchRecursive);
    ASSERT_FALSE(items.isEmpty()) << caption.toStdString();
    tree->setCurrentItem(items.front());
}

std::unique_ptr<fw::MemorySettings> settings_with(std::initializer_list<std::pair<const char*, const char*>> values)
{
    auto s = std::make_unique<fw::MemorySettings>();
    for (const auto& [name, text] : values)
        s->write(fw::settings_key, name, text);
    return s;
}

bool can_make_ntfs()
{
    return fw::test::is_root() && fw::test::have_program("mkntfs") && fw::test::have_program("ntfs-3g") &&
           fs::exists("/dev/fuse");
}

// A 16 MiB NTFS volume made with mkntfs, the files written through an
// ntfs-3g mount at `mnt` and deleted there; unmounted again.
bool make_ntfs_with_deleted(const fs::path& img, const fs::path& mnt, int cluster,
                            const std::vector<std::pair<std::string, std::string>>& files)
{
    const auto q = [](const fs::path& p) { return sh_quote(p.string()); };
    fs::create_directories(mnt);
    if (fw::test::run("truncate -s 16M " + q(img) + " && mkntfs -F -q -Q -c " + std::to_string(cluster) + " " + q(img) +
                      " >/dev/null 2>&1") != 0 ||
        fw::test::run("ntfs-3g " + q(img) + " " + q(mnt) + " 2>&1") != 0)
        return false;
    std::string remove = "sync";
    for (const auto& [name, bytes] : files) {
        fw::test::write_file(mnt / name, bytes);
        remove += "; rm " + q(mnt / name);
    }
    return fw::test::run(remove + "; umount " + q(mnt)) == 0;
}

class WindowCommandsTest : public MainWindowTest {};

TEST_F(WindowCommandsTest, UndeleteRecoversEveryCheckedFileHiddenOnesTooWithAndWithoutFolders)
{
    fw::test::TempDir out;
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false, std::make_unique<fw::MemorySettings>());
    ASSERT_TRUE(show_and_scan_all(w));
    auto* target = find<QLineEdit>(w, "target_edit");
    auto* list = find<QTableView>(w, "file_list");
    const std::map<std::string, std::string> want = {
        {"Annual Report.doc", pattern_bytes(7000, 3)},
        {"lost file.txt", pattern_bytes(4000, 4)},
        {"Inside Note.txt", pattern_bytes(2500, 2)},
        {"Beach Photo.jpg", pattern_bytes(3000, 5)},
    };

    // Every file checked, then only drive d's shown: c's files are hidden
    // and are recovered all the same.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keeping folders" : "flat");
        const fs::path into = out / (keep ? "kept" : "flat");
        target->setText(QString::fromStdString(into.string()));
        find<QCheckBox>(w, "keep_folder_box")->setChecked(keep);
        show_folder(w, "My Computer");
        w.findChild<QAction*>("select_all_files")->trigger();
        show_folder(w, "D:");
        ASSERT_EQ(list->model()->rowCount(), 1);
        EXPECT_TRUE(find<QLabel>(w, "total_size_label")->isVisibleTo(&w));
        Answers answers;
        find<QPushButton>(w, "undelete_button")->click();
        EXPECT_TRUE(w.undeleting());
        EXPECT_EQ(find<QPushButton>(w, "undelete_button")->text(), "Stop Undelete");
        EXPECT_FALSE(find<QPushButton>(w, "start_scan_button")->isEnabled());
        ASSERT_TRUE(wait_for_run(w));
        EXPECT_EQ(find<QPushButton>(w, "undelete_button")->text(), "Start Undelete");
        EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join('|').toStdString();

        const std::set<std::string> expected =
            keep ? std::set<std::string>{"Docs/Annual Report.doc", "lost file.txt", "Old/Inside Note.txt",
                                         "Beach Photo.jpg"}
                 : std::set<std::string>{"Annual Report.doc", "lost file.txt", "Inside Note.txt", "Beach Photo.jpg"};
        EXPECT_EQ(files_under(into), expected);
        for (const std::string& rel : expected)
            EXPECT_TRUE(same_bytes(read_file(into / rel), want.at(fs::path(rel).filename().string()))) << rel;
        // Each recovered file lost its check mark.
        EXPECT_EQ(w.state().checked_total, 0);
        EXPECT_FALSE(find<QLabel>(w, "total_size_label")->isVisibleTo(&w));
        const QString log = find<QPlainTextEdit>(w, "status_log")->toPlainText();
        EXPECT_TRUE(log.contains(" Start undelete")) << log.toStdString();
        EXPECT_TRUE(log.endsWith(" End undelete")) << log.toStdString();
    }

    // Nothing checked: the run says so in a box and writes nothing.
    Answers answers;
    find<QPushButton>(w, "undelete_button")->click();
    ASSERT_TRUE(wait_for_run(w));
    EXPECT_EQ(answers.texts, QStringList{"No files to undelete"});
    EXPECT_TRUE(find<QPushButton>(w, "start_scan_button")->isEnabled());
}

// A run held inside its first file; the language changes, and the button,
// now in the new language, still stops the run rather than starting one.
TEST_F(WindowCommandsTest, TheUndeleteButtonStopsTheRunAfterALanguageChange)
{
    fw::test::TempDir out;
    fw::test::TempDir dir;
    const fs::path img = dir / "big.img";
    fw::test::make_fat_image(img, 16, 32 * 1024, 1);
    fw::test::put_file(img, "::/big file.bin", pattern_bytes(3 << 20, 9));
    fw::test::put_file(img, "::/small one.txt", pattern_bytes(1000, 10));
    fw::test::put_file(img, "::/small two.txt", pattern_bytes(1000, 11));
    fw::test::mtools("mdel -i " + sh_quote(img.string()) + " '::/big file.bin' '::/small one.txt' '::/small two.txt'");

    fw::ui::MainWindow w({img.string()}, false, std::make_unique<fw::MemorySettings>());
    ASSERT_TRUE(show_and_scan_all(w));
    find<QLineEdit>(w, "target_edit")->setText(QString::fromStdString(out.path().string()));
    w.findChild<QAction*>("select_all_files")->trigger();
    // The big file comes first, so it is the one being written.
    ASSERT_EQ(w.state().found.files[w.state().visible_rows[0]].name, "big file.bin");

    auto* button = find<QPushButton>(w, "undelete_button");
    {
        RunGate gate(w.host());
        button->click();
        gate.wait_until_held();
        w.apply_language(20000);
        EXPECT_EQ(button->text().toStdString(), fw::lang_text(20000, 15));
        // The language column stays usable while a recovery runs.
        EXPECT_TRUE(find<QWidget>(w, "language_column")->isEnabled());
        button->click();
        gate.release();
        ASSERT_TRUE(wait_for_run(w));
    }
    EXPECT_EQ(button->text().toStdString(), fw::lang_text(20000, 14));
    const QString log = find<QPlainTextEdit>(w, "status_log")->toPlainText();
    EXPECT_TRUE(log.endsWith(QString::fromStdString(fw::lang_text(20000, 53)))) << log.toStdString();
    // The files after the stop keep their check marks and are not written.
    EXPECT_FALSE(fs::exists(out / "small one.txt"));
    EXPECT_FALSE(fs::exists(out / "small two.txt"));
    EXPECT_EQ(w.state().checked_total, 2000);
    w.apply_language(fw::english_base);
}

TEST_F(WindowCommandsTest, RecoveringOntoTheVolumeBeingReadIsWarnedOfFirst)
{
    if (!can_make_ntfs())
        GTEST_SKIP() << "needs root, mkntfs, ntfs-3g and FUSE";
    fw::test::TempDir dir;
    const fs::path img = dir / "n.img";
    const fs::path mnt = dir / "mnt";
    const auto q = [](const fs::path& p) { return sh_quote(p.string()); };
    ASSERT_TRUE(make_ntfs_with_deleted(img, mnt, 4096, {{"gone.txt", pattern_bytes(5000, 21)}}));

    fw::ui::MainWindow w({img.string()}, false, std::make_unique<fw::MemorySettings>());
    ASSERT_TRUE(show_and_scan_all(w));
    w.findChild<QAction*>("select_all_files")->trigger();
    ASSERT_GT(w.state().checked_total, 0);
    ASSERT_EQ(fw::test::run("ntfs-3g " + q(img) + " " + q(mnt) + " 2>&1"), 0);
    struct Unmount {
        std::string cmd;
        ~Unmount() { fw::test::run(cmd); }
    } unmount{"umount " + q(mnt)};
    find<QLineEdit>(w, "target_edit")->setText(QString::fromStdString((mnt / "out").string()));

    Answers answers;
    answers.buttons = {QMessageBox::No};
    find<QPushButton>(w, "undelete_button")->click();
    EXPECT_FALSE(w.undeleting()) << "a No leaves the run unstarted";
    ASSERT_EQ(answers.texts.size(), 1);
    EXPECT_TRUE(answers.texts[0].contains("lies on drive c")) << answers.texts[0].toStdString();
    EXPECT_FALSE(fs::exists(mnt / "out"));
    EXPECT_GT(w.state().checked_total, 0);
}

TEST_F(WindowCommandsTest, WipeAsksEveryTimeThenWipesAndANewScanNoLongerFindsTheFiles)
{
    fw::test::TempDir dir;
    const fs::path img = dir / "c.img";
    fs::copy_file(vol->c, img);
    fw::ui::MainWindow w({img.string()}, false, std::make_unique<fw::MemorySettings>());
    ASSERT_TRUE(show_and_scan_all(w));
    auto* list = find<QTableView>(w, "file_list");
    ASSERT_EQ(list->model()->rowCount(), 3);
    auto* types = find<QTreeWidget>(w, "types_tree");
    const QStringList types_before = child_texts(types->topLevelItem(0));

    // Only administrator mode shows the command.
    auto* wipe = find<QPushButton>(w, "wipe_button");
    EXPECT_FALSE(wipe->isVisibleTo(&w));
    w.toggle_admin_mode();
    EXPECT_TRUE(wipe->isVisibleTo(&w));

    w.findChild<QAction*>("select_all_files")->trigger();
    {
        Answers answers;
        answers.buttons = {QMessageBox::No};
        wipe->click();
        EXPECT_EQ(answers.texts, QStringList{"Are you sure? Press YES to proceed with wipe."});
        EXPECT_FALSE(w.wiping());
        EXPECT_EQ(list->model()->rowCount(), 3);
        EXPECT_EQ(w.state().checked_total, 7000 + 4000 + 2500);
    }
    {
        // Two checked, one of them hidden by the folder shown.
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->model()->index(r, 0).data().toString() == "Inside Note.txt") {
                list->setCurrentIndex(list->model()->index(r, 0));
                QTest::keyClick(list, Qt::Key_Space);
            }
        ASSERT_EQ(w.state().checked_total, 7000 + 4000);
        show_folder(w, "Docs");
        Answers answers;
        answers.buttons = {QMessageBox::Yes};
        wipe->click();
        ASSERT_TRUE(wait_for_run(w));
        EXPECT_EQ(answers.texts.size(), 1);
        const QString log = find<QPlainTextEdit>(w, "status_log")->toPlainText();
        EXPECT_TRUE(log.contains(" Start wipe")) << log.toStdString();
        EXPECT_TRUE(log.contains(" Wiped successfully: ")) << log.toStdString();
        EXPECT_TRUE(log.endsWith(" End Wipe")) << log.toStdString();
        EXPECT_EQ(list->model()->rowCount(), 0) << "the wiped file of the folder shown left the list";
        EXPECT_EQ(find<QLabel>(w, "files_panel")->text(), "Files: 1");
        EXPECT_EQ(w.state().checked_total, 0);
        EXPECT_NE(child_texts(types->topLevelItem(0)), types_before) << "the Types tree's counts dropped";
        EXPECT_EQ(wipe->text(), "Start Wipe");
    }
    // A new scan of the volume finds only the file that was not wiped.
    w.start_scan();
    ASSERT_TRUE(wait_for_scan(w));
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "Inside Note.txt");
}

TEST_F(WindowCommandsTest, CtrlASwitchesAdministratorModeFromAnyControlAndIsStored)
{
    auto settings = std::make_unique<fw::MemorySettings>();
    fw::MemorySettings* store = settings.get();
    fw::ui::MainWindow w({vol->c.string()}, false, std::move(settings));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QString caption = w.windowTitle();
    auto* target = find<QLineEdit>(w, "target_edit");
    auto* list = find<QTableView>(w, "file_list");
    auto admin_on = [&] { return w.findChild<QAction*>("read_mft")->isVisible(); };

    struct Press {
        QWidget* control;
        Qt::KeyboardModifiers mods;
        bool switches;
    };
    const Press presses[] = {
        {target, Qt::ControlModifier, true},
        {list, Qt::ControlModifier | Qt::ShiftModifier, true},
        {find<QTreeWidget>(w, "drives_tree"), Qt::ControlModifier | Qt::AltModifier, true},
        {target, Qt::NoModifier, false},
        {list, Qt::ShiftModifier, false},
    };
    bool on = false;
    for (const Press& p : presses) {
        QTest::keyClick(p.control, Qt::Key_A, p.mods);
        on = on != p.switches;
        EXPECT_EQ(admin_on(), on) << p.control->objectName().toStdString() << " " << int(p.mods);
        EXPECT_EQ(w.windowTitle(), on ? caption + " ADMIN MODE" : caption);
        EXPECT_EQ(find<QPushButton>(w, "wipe_button")->isVisibleTo(&w), on);
        EXPECT_EQ(w.findChild<QAction*>("read_first_sector")->isVisible(), on);
        EXPECT_EQ(fw::read_int_setting(*store, fw::settings_key, fw::setting_admin_mode, -1), on ? 1 : 0);
    }
}

TEST_F(WindowCommandsTest, ReadFirstSectorSavesEachCheckedDrivesBootSectorAndACancelSkipsOne)
{
    fw::test::TempDir out;
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false, std::make_unique<fw::MemorySettings>());
    w.show();
    w.select_all_drives();
    {
        Answers answers;
        answers.files = {QString(), QString::fromStdString((out / "d.bin").string())};
        w.read_first_sectors();
        EXPECT_EQ(answers.dialogs, 2);
    }
    EXPECT_FALSE(fs::exists(out / "c.bin"));
    EXPECT_TRUE(same_bytes(read_file(out / "d.bin"), read_file(vol->d).substr(0, 512)));
    {
        Answers answers;
        answers.files = {QString::fromStdString((out / "c.bin").string()),
                         QStringLiteral("/proc/fennowick-test.bin")};
        w.read_first_sectors();
        EXPECT_EQ(answers.dialogs, 2);
        ASSERT_EQ(answers.texts.size(), 1);
        EXPECT_TRUE(answers.texts[0].startsWith("Cannot create file \"")) << answers.texts[0].toStdString();
    }
    EXPECT_TRUE(same_bytes(read_file(out / "c.bin"), read_file(vol->c).substr(0, 512)));
}

TEST_F(WindowCommandsTest, ReadSelectedMftSavesTheRecordOfEachCheckedNtfsFile)
{
    if (!can_make_ntfs())
        GTEST_SKIP() << "needs root, mkntfs, ntfs-3g and FUSE";
    fw::test::TempDir dir;
    const fs::path img = dir / "n.img";
    ASSERT_TRUE(make_ntfs_with_deleted(img, dir / "mnt", 2048,
                                       {{"first gone.txt", pattern_bytes(3000, 31)},
                                        {"second gone.txt", pattern_bytes(9000, 32)}}));

    fw::ui::MainWindow w({img.string()}, false, std::make_unique<fw::MemorySettings>());
    ASSERT_TRUE(show_and_scan_all(w));
    w.findChild<QAction*>("select_all_files")->trigger();
    std::vector<const fw::FoundFile*> checked;
    for (int32_t i : fw::checked_records(w.state()))
        checked.push_back(&w.state().found.files[i]);
    ASSERT_EQ(checked.size(), 2u);

    // The MFT of a small new volume is one run: record n lies at its start
    // plus n times 1024, as the boot sector gives it.
    const std::string image = read_file(img);
    const auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(image[at + i]);
        return v;
    };
    const uint64_t cluster = le(11, 2) * le(13, 1);
    const uint64_t mft = le(0x30, 8) * cluster;

    fw::test::TempDir out;
    Answers answers;
    answers.files = {QString::fromStdString((out / "1.bin").string()), QString::fromStdString((out / "2.bin").string())};
    w.read_selected_mft();
    EXPECT_EQ(answers.dialogs, 2);
    for (size_t k = 0; k < 2; ++k) {
        const std::string saved = read_file(out / (k == 0 ? "1.bin" : "2.bin"));
        EXPECT_TRUE(same_bytes(saved, image.substr(mft + checked[k]->record_no * 1024, 1024))) << checked[k]->name;
        EXPECT_EQ(saved.substr(0, 4), "FILE");
    }
}

// ---- the preview ----

std::string image_bytes(const char* format, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

TEST_F(WindowCommandsTest, SelectingARowPreviewsItsPictureOrTextAndTheHeaderSwitchesTheView)
{
    fw::test::TempDir dir;
    const fs::path img = dir / "p.img";
    fw::test::make_fat_image(img, 16, 16 * 1024, 1);
    fw::test::put_file(img, "::/Holiday photo.jpg", image_bytes("JPG", {300, 200}));
    fw::test::put_file(img, "::/Plan drawing.png", image_bytes("PNG", {100, 200}));
    fw::test::put_file(img, "::/Shopping list.txt", "milk\nbread\napples\n");
    fw::test::put_file(img, "::/Setup program.exe", pattern_bytes(5000, 41));
    fw::test::mtools("mdel -i " + sh_quote(img.string()) +
                     " '::/Holiday photo.jpg' '::/Plan drawing.png' '::/Shopping list.txt' '::/Setup program.exe'");

    fw::ui::MainWindow w({img.string()}, false, std::make_unique<fw::MemorySettings>());
    ASSERT_TRUE(show_and_scan_all(w));
    auto* list = find<QTableView>(w, "file_list");
    auto* log = find<QPlainTextEdit>(w, "status_log");
    auto* header = find<QLabel>(w, "status_header");
    fw::ui::PreviewPane* pane = w.preview_pane();
    ASSERT_EQ(list->model()->rowCount(), 4);

    struct Case {
        const char* name;
        fw::ui::PreviewContent::Kind kind;
        QSize image;
    };
    const Case cases[] = {
        {"Holiday photo.jpg", fw::ui::PreviewContent::Kind::image, {300, 200}},
        {"Plan drawing.png", fw::ui::PreviewContent::Kind::image, {100, 200}},
        {"Shopping list.txt", fw::ui::PreviewContent::Kind::text, {}},
        {"Setup program.exe", fw::ui::PreviewContent::Kind::notice, {}},
    };
    list->setFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int row = -1;
        for (int r = 0; r < list->model()->rowCount(); ++r)
            if (list->model()->index(r, 0).data().toString() == c.name)
                row = r;
        ASSERT_GE(row, 0);
        QSignalSpy shown(pane, &fw::ui::PreviewPane::shown);
        list->selectRow(row);
        ASSERT_TRUE(shown.wait(10000));
        EXPECT_TRUE(pane->isVisibleTo(&w));
        EXPECT_FALSE(log->isVisibleTo(&w));
        EXPECT_TRUE(header->text().endsWith("<b>Preview</b>")) << header->text().toStdString();
        EXPECT_EQ(pane->showing(), c.kind);
        if (c.kind == fw::ui::PreviewContent::Kind::image)
            EXPECT_EQ(pane->image().size(), c.image);
        if (c.kind == fw::ui::PreviewContent::Kind::text)
            EXPECT_TRUE(pane->shown_text().contains("bread"));
        if (c.kind == fw::ui::PreviewContent::Kind::notice)
            EXPECT_TRUE(pane->shown_text().contains("Preview is not available for this type of file"));
    }

    // A press on the word Status shows the log; on Preview the selected
    // row's preview again.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->fontMetrics().horizontalAdvance("xx"), 5));
    EXPECT_TRUE(log->isVisibleTo(&w));
    EXPECT_FALSE(pane->isVisibleTo(&w));
    EXPECT_TRUE(header->text().contains("<b>Status</b>"));
    QSignalSpy shown(pane, &fw::ui::PreviewPane::shown);
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() - 10, 5));
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_TRUE(pane->isVisibleTo(&w));
    EXPECT_EQ(pane->showing(), fw::ui::PreviewContent::Kind::notice);

    // Leaving the list leaves the preview and the selection; Preview then
    // has nothing to show, and says so.
    find<QLineEdit>(w, "target_edit")->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(log->isVisibleTo(&w));
    EXPECT_FALSE(list->selectionModel()->hasSelection());
    Answers answers;
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() - 10, 5));
    EXPECT_EQ(answers.texts, QStringList{"No files to preview"});
    EXPECT_TRUE(log->toPlainText().endsWith(" No files to preview"));
}

// ---- start-up and settings ----

TEST_F(WindowCommandsTest, StartUpWithNoSettingsWritesNothing)
{
    auto settings = std::make_unique<fw::MemorySettings>();
    fw::MemorySettings* store = settings.get();
    fw::ui::MainWindow w({vol->c.string()}, false, std::move(settings));
    w.show();
    EXPECT_FALSE(store->key_exists(fw::settings_key));
    EXPECT_FALSE(find<QLineEdit>(w, "target_edit")->text().isEmpty());
    EXPECT_FALSE(find<QCheckBox>(w, "keep_folder_box")->isChecked());
    EXPECT_FALSE(w.admin_mode());
    EXPECT_EQ(w.state().lang_base, fw::english_base);
    const QString log = find<QPlainTextEdit>(w, "status_log")->toPlainText();
    EXPECT_TRUE(log.startsWith(" Application was started at ")) << log.toStdString();
    // Shown again, the window does not start up again.
    w.hide();
    w.show();
    EXPECT_EQ(find<QPlainTextEdit>(w, "status_log")->toPlainText().count("Application was started"), 1);
    // A folder typed back to the documents folder keeps the stored one.
    auto* target = find<QLineEdit>(w, "target_edit");
    const QString documents = target->text();
    target->setText("/srv/recovered");
    target->setText(documents);
    EXPECT_EQ(fw::read_str_setting(*store, fw::settings_key, fw::setting_path, ""), "/srv/recovered");
    find<QCheckBox>(w, "keep_folder_box")->click();
    EXPECT_EQ(fw::read_str_setting(*store, fw::settings_key, fw::setting_kfs, ""), "1");
}

TEST_F(WindowCommandsTest, DeepSearchFindsTheFoldersOfACardFormattedAgainAndIsStored)
{
    // A card with a folder of pictures, formatted again in place.
    fw::test::TempDir dir;
    const fs::path card = dir / "card.img";
    fw::test::make_fat_image(card, 16, 16 * 1024, 1);
    fw::test::mtools("mmd -i " + sh_quote(card.string()) + " ::/Pictures");
    for (int i = 1; i <= 3; ++i)
        fw::test::put_file(card, "::/Pictures/Beach day " + std::to_string(i) + ".jpg", pattern_bytes(3000, 40 + i));
    ASSERT_EQ(fw::test::run("mkfs.fat -F 16 -s 1 " + sh_quote(card.string()) + " >/dev/null 2>&1"), 0);

    auto settings = std::make_unique<fw::MemorySettings>();
    fw::MemorySettings* store = settings.get();
    fw::ui::MainWindow w({card.string()}, false, std::move(settings));
    ASSERT_TRUE(show_and_scan_all(w));
    auto* list = find<QTableView>(w, "file_list");
    EXPECT_EQ(list->model()->rowCount(), 0) << "the plain scan reaches nothing of the old folders";

    auto* deep = find<QCheckBox>(w, "deep_search_box");
    EXPECT_EQ(deep->text().toStdString(), "Deep Search");
    QTest::mouseClick(deep, Qt::LeftButton);
    ASSERT_TRUE(deep->isChecked());
    EXPECT_EQ(fw::read_int_setting(*store, fw::settings_key, fw::setting_deep_search, -1), 1);
    {
        // The option cannot change under a running scan.
        fw::ui::GuiHost& host = w.host();
        RunGate gate(host);
        w.start_scan();
        gate.wait_until_held();
        EXPECT_FALSE(deep->isEnabled());
        gate.release();
        ASSERT_TRUE(wait_for_scan(w));
    }
    EXPECT_TRUE(deep->isEnabled());
    const QStringList names = list_column(list, 0);
    EXPECT_EQ(std::set<QString>(names.begin(), names.end()),
              (std::set<QString>{"Beach day 1.jpg", "Beach day 2.jpg", "Beach day 3.jpg"}));
    for (const QString& path : list_column(list, 1))
        EXPECT_TRUE(path.startsWith("C:\\Deleted ")) << path.toStdString();
    EXPECT_TRUE(find<QPlainTextEdit>(w, "status_log")->toPlainText().contains("deep search read"));

    // Stored, it is ticked at the next start; in German it has its own text.
    fw::ui::MainWindow again({card.string()}, false, settings_with({{"deep", "1"}, {"language", "30000"}}));
    again.show();
    EXPECT_TRUE(find<QCheckBox>(again, "deep_search_box")->isChecked());
    EXPECT_EQ(find<QCheckBox>(again, "deep_search_box")->text().toStdString(), "Tiefensuche");
}

TEST_F(WindowCommandsTest, CarveFindsThePhotosOfACardFormattedAgainAndIsStored)
{
    // A card of photos (real JPEGs), formatted again in place; the plain
    // scan finds nothing, Carve finds each photo by its content.
    fw::test::TempDir dir;
    const fs::path card = dir / "card.img";
    fw::test::make_fat_image(card, 16, 16 * 1024, 1);
    const fs::path fixtures = fs::path(FENNOWICK_SOURCE_DIR) / "tests" / "fixtures" / "carve";
    for (const char* photo : {"baseline.jpg", "exif.jpg", "progressive.jpg"})
        fw::test::put_file(card, std::string("::/") + photo, fw::test::read_file(fixtures / photo));
    ASSERT_EQ(fw::test::run("mkfs.fat -F 16 -s 1 " + sh_quote(card.string()) + " >/dev/null 2>&1"), 0);

    auto settings = std::make_unique<fw::MemorySettings>();
    fw::MemorySettings* store = settings.get();
    fw::ui::MainWindow w({card.string()}, false, std::move(settings));
    ASSERT_TRUE(show_and_scan_all(w));
    auto* list = find<QTableView>(w, "file_list");
    EXPECT_EQ(list->model()->rowCount(), 0);

    auto* carve = find<QCheckBox>(w, "carve_box");
    EXPECT_EQ(carve->text().toStdString(), "Carve");
    QTest::mouseClick(carve, Qt::LeftButton);
    ASSERT_TRUE(carve->isChecked());
    EXPECT_EQ(fw::read_int_setting(*store, fw::settings_key, fw::setting_carve, -1), 1);
    {
        fw::ui::GuiHost& host = w.host();
        RunGate gate(host);
        w.start_scan();
        gate.wait_until_held();
        EXPECT_FALSE(carve->isEnabled());
        gate.release();
        ASSERT_TRUE(wait_for_scan(w));
    }
    EXPECT_TRUE(carve->isEnabled());
    const QStringList names = list_column(list, 0);
    ASSERT_EQ(names.size(), 3) << names.join(", ").toStdString();
    for (const QString& name : names)
        EXPECT_TRUE(name.startsWith("f") && name.endsWith(".jpg")) << name.toStdString();
    for (const QString& path : list_column(list, 1))
        EXPECT_EQ(path, "C:\\Carved\\");
    for (const QString& status : list_column(list, 2))
        EXPECT_EQ(status, "Very Good");
    EXPECT_TRUE(find<QPlainTextEdit>(w, "status_log")->toPlainText().contains("carving read"));

    fw::ui::MainWindow again({card.string()}, false, settings_with({{"carve", "1"}, {"language", "30000"}}));
    again.show();
    EXPECT_TRUE(find<QCheckBox>(again, "carve_box")->isChecked());
    EXPECT_EQ(find<QCheckBox>(again, "carve_box")->text().toStdString(), "Inhaltssuche");
}

TEST_F(WindowCommandsTest, StartUpRestoresEachStoredValueAndFallsBackOnBadOnes)
{
    struct Case {
        const char* what;
        std::initializer_list<std::pair<const char*, const char*>> values;
        int32_t language;
        const char* path;   // nullptr: the documents folder
        bool keep;
        bool admin;
        const char* logged; // a line the start-up logs, or nullptr
    };
    const Case cases[] = {
        {"Russian", {{"language", "20000"}}, 20000, nullptr, false, false, nullptr},
        {"not a number", {{"language", "abc"}}, fw::english_base, nullptr, false, false, nullptr},
        {"no such language", {{"language", "12345"}}, fw::english_base, nullptr, false, false, nullptr},
        {"folder", {{"path", "/srv/recovered"}}, fw::english_base, "/srv/recovered", false, false, nullptr},
        {"kfs 1", {{"kfs", "1"}}, fw::english_base, nullptr, true, false, nullptr},
        {"kfs 2", {{"kfs", "2"}}, fw::english_base, nullptr, false, false, nullptr},
        {"admin", {{"admin_mode", "1"}}, fw::english_base, nullptr, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fw::ui::MainWindow w({vol->c.string()}, false, settings_with(c.values));
        w.show();
        EXPECT_EQ(w.state().lang_base, c.language);
        EXPECT_EQ(find<QPushButton>(w, "start_scan_button")->text().toStdString(), fw::lang_text(c.language, 12));
        if (c.path)
            EXPECT_EQ(find<QLineEdit>(w, "target_edit")->text(), c.path);
        EXPECT_EQ(find<QCheckBox>(w, "keep_folder_box")->isChecked(), c.keep);
        EXPECT_EQ(w.admin_mode(), c.admin);
        // The caption says the mode is on, and one Ctrl+A switches it off.
        EXPECT_EQ(w.windowTitle().endsWith(" ADMIN MODE"), c.admin);
        if (c.admin) {
            w.toggle_admin_mode();
            EXPECT_FALSE(w.admin_mode());
            EXPECT_EQ(w.windowTitle(), "Fennowick -  Main");
        }
    }

    // A value of the wrong type is logged and its default used; the rest of
    // the start-up goes on.
    auto settings = std::make_unique<fw::MemorySettings>();
    settings->put(fw::settings_key, fw::setting_language, {fw::StoredValue::Kind::other, {}});
    settings->write(fw::settings_key, fw::setting_kfs, "1");
    fw::ui::MainWindow w({vol->c.string()}, false, std::move(settings));
    w.show();
    EXPECT_EQ(w.state().lang_base, fw::english_base);
    EXPECT_TRUE(find<QCheckBox>(w, "keep_folder_box")->isChecked());
    const QString log = find<QPlainTextEdit>(w, "status_log")->toPlainText();
    EXPECT_TRUE(log.startsWith(" Application was started at ")) << log.toStdString();
    EXPECT_TRUE(log.contains("Invalid data type for 'language'")) << log.toStdString();
}

TEST_F(WindowCommandsTest, TheSettingsFileKeepsTheValuesBetweenRuns)
{
    {
        fw::ui::MainWindow w({vol->c.string()}, false);
        w.show();
        w.apply_language(25000);
        find<QLineEdit>(w, "target_edit")->setText("/srv/from the settings file");
    }
    fw::ui::MainWindow w({vol->c.string()}, false);
    w.show();
    EXPECT_EQ(w.state().lang_base, 25000);
    EXPECT_EQ(find<QLineEdit>(w, "target_edit")->text(), "/srv/from the settings file");
    w.apply_language(fw::english_base);
    QSettings file(QSettings::IniFormat, QSettings::UserScope, "BrackenlaySoftware", "Fennowick");
    EXPECT_EQ(file.value("path").toString(), "/srv/from the settings file");
    EXPECT_FALSE(file.contains("language")) << "English is stored as no value";
}

// ---- languages ----

TEST_F(WindowCommandsTest, EveryLanguagePutsItsTextsInPlaceAndIsStored)
{
    auto settings = std::make_unique<fw::MemorySettings>();
    fw::MemorySettings* store = settings.get();
    fw::ui::MainWindow w({vol->c.string()}, false, std::move(settings));
    w.show();
    for (const fw::LanguageInfo& lang : fw::languages()) {
        SCOPED_TRACE(lang.code);
        w.apply_language(lang.base);
        const auto text = [&](int n) { return QString::fromStdString(fw::lang_text(lang.base, n)); };
        EXPECT_EQ(find<QPushButton>(w, "start_scan_button")->text(), text(12));
        EXPECT_EQ(find<QPushButton>(w, "undelete_button")->text(), text(14));
        EXPECT_EQ(find<QPushButton>(w, "filter_button")->text(), text(18));
        EXPECT_EQ(find<QLabel>(w, "files_header_label")->text(), text(20));
        EXPECT_EQ(find<QCheckBox>(w, "keep_folder_box")->text(), text(90));
        EXPECT_EQ(find<QComboBox>(w, "sort_box")->itemText(1), text(27));
        EXPECT_EQ(find<QTableView>(w, "file_list")->model()->headerData(0, Qt::Horizontal).toString(), text(27));
        EXPECT_EQ(w.windowTitle(), "Fennowick" + text(5));
        EXPECT_EQ(find<QCheckBox>(*w.filter_dialog(), "name_check")->text(), text(63));
        // Each button names its own language, whichever is active.
        for (const fw::LanguageInfo& other : fw::languages())
            EXPECT_EQ(find<QToolButton>(w, ("language_" + other.code).c_str())->toolTip().toStdString(),
                      fw::lang_text(other.base, 0));
        const bool rtl = lang.code == "he" || lang.code == "ar";
        EXPECT_EQ(QGuiApplication::layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        EXPECT_EQ(store->read(fw::settings_key, fw::setting_language).has_value(), lang.base != fw::english_base);
        if (lang.base != fw::english_base)
            EXPECT_EQ(fw::read_int_setting(*store, fw::settings_key, fw::setting_language, 0), lang.base);
    }
    // In administrator mode the caption keeps the suffix in each language.
    w.toggle_admin_mode();
    w.apply_language(20000);
    EXPECT_EQ(w.windowTitle().toStdString(), "Fennowick" + fw::lang_text(20000, 5) + fw::lang_text(20000, 61));
    w.toggle_admin_mode();
    EXPECT_EQ(w.windowTitle().toStdString(), "Fennowick" + fw::lang_text(20000, 5));
    // French has 88 window texts: the later ones come from English.
    w.apply_language(25000);
    EXPECT_EQ(find<QCheckBox>(w, "keep_folder_box")->text(), "Keep folder structure");
    EXPECT_NE(find<QPushButton>(w, "start_scan_button")->text(), "Start Scan");
    // Clicking a flag does the same as the call.
    find<QToolButton>(w, "language_de")->click();
    EXPECT_EQ(w.state().lang_base, 30000);
    w.apply_language(fw::english_base);
    EXPECT_FALSE(store->read(fw::settings_key, fw::setting_language).has_value());
}

} // namespace
