// The main window on the offscreen platform, driven by its controls' object
// names over FAT volumes made with mkfs.fat and mtools: the start-up state,
// a scan on the worker thread with the control states around it, Stop, two
// scans in a row, and closing the window while a scan runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QSpinBox>
#include <functional>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <set>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBox>
#include <QTreeWidget>

#include "model/file_list.h"
#include "support/fat_fixture.h"
#include "support/tools.h"
#include "ui/gui_host.h"
#include "ui/fake_udisks_bus.h"
#include "ui/main_window.h"
#include "ui/window_support.h"

namespace {

TEST_F(MainWindowTest, StartsWithTheDrivesPanelAloneAndTheRunControlsOff)
{
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false);
    w.show();
    EXPECT_TRUE(w.windowTitle().startsWith("Fennowick"));
    auto* nav = find<QToolBox>(w, "navigation_bar");
    ASSERT_EQ(nav->count(), 1);
    EXPECT_EQ(nav->widget(0)->objectName(), "drives_panel");
    EXPECT_EQ(find<QLabel>(w, "drives_section_caption")->text(), "Fast Search (2)");
    auto* drives = find<QTreeWidget>(w, "drives_tree");
    QTreeWidgetItem* root = drives->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "My Computer");
    ASSERT_EQ(root->childCount(), 2);
    // Each drive names its source; only the first is checked.
    EXPECT_TRUE(root->child(0)->text(0).startsWith("C:\\  ("));
    EXPECT_EQ(root->child(0)->text(1), QString::fromStdString(vol->c.string()));
    EXPECT_EQ(root->child(1)->text(1), QString::fromStdString(vol->d.string()));
    EXPECT_EQ(root->child(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(root->child(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(find<QPushButton>(w, "start_scan_button")->text(), "Start Scan");
    EXPECT_FALSE(find<QPushButton>(w, "stop_button")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(w, "undelete_button")->isEnabled());
    EXPECT_FALSE(find<QComboBox>(w, "sort_box")->isEnabled());
    EXPECT_EQ(find<QLabel>(w, "files_panel")->text(), "Files: 0");
    EXPECT_EQ(find<QLabel>(w, "filter_panel")->text(), "Filter OFF");
    EXPECT_TRUE(find<QLabel>(w, "version_panel")->text().startsWith("Version: "));
    EXPECT_TRUE(find<QPlainTextEdit>(w, "status_log")->toPlainText().startsWith(" Application was started at "));
}

// An image added later becomes the next drive and names its source; the
// pop-up items change every drive's mark; the sizes use the locale's
// decimal separator; Refresh puts the marks back on the first drive alone.
TEST_F(MainWindowTest, AddImageAndTheDrivesPopUpItems)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    fw::ui::MainWindow w({vol->c.string()}, false);
    QLocale::setDefault(QLocale::c());
    w.show();
    auto* drives = find<QTreeWidget>(w, "drives_tree");
    EXPECT_EQ(find<QLabel>(w, "drives_section_caption")->text(), "Fast Search (1)");
    w.add_source(vol->d.string());
    EXPECT_EQ(find<QLabel>(w, "drives_section_caption")->text(), "Fast Search (2)");
    QTreeWidgetItem* root = drives->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_TRUE(root->child(1)->text(0).startsWith("D:\\  (")) << root->child(1)->text(0).toStdString();
    EXPECT_EQ(root->child(1)->text(1), QString::fromStdString(vol->d.string()));
    ASSERT_EQ(w.drive_list().size(), 2u);
    EXPECT_EQ(w.drive_list()[1].source.path, vol->d.string());

    auto marks = [&] {
        QString m;
        for (int i = 0; i < root->childCount(); ++i)
            m += root->child(i)->checkState(0) == Qt::Checked ? 'x' : '.';
        for (const auto& d : w.drive_list())
            m += d.selected ? 'x' : '.';
        return m;
    };
    EXPECT_EQ(marks(), "x.x.");
    w.findChild<QAction*>("reverse_drive_selection")->trigger();
    EXPECT_EQ(marks(), ".x.x");
    w.findChild<QAction*>("select_all_drives")->trigger();
    EXPECT_EQ(marks(), "xxxx");
    w.findChild<QAction*>("unselect_all_drives")->trigger();
    EXPECT_EQ(marks(), "....");
    w.findChild<QAction*>("select_all_drives")->trigger();
    find<QPushButton>(w, "refresh_button")->click();
    root = drives->topLevelItem(0);
    EXPECT_EQ(marks(), "x.x.");
}

// A click on a drive's name toggles its mark, as a click on its box does
// (once, not twice); a click on empty space toggles the drive selected
// last; a click on "My Computer" changes nothing.
TEST_F(MainWindowTest, ClicksOnTheDrivesTreeToggleTheMarks)
{
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false);
    w.resize(1100, 680);
    w.show();
    auto* drives = find<QTreeWidget>(w, "drives_tree");
    QTreeWidgetItem* root = drives->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 2);
    auto marks = [&] {
        QString m;
        for (int i = 0; i < root->childCount(); ++i)
            m += root->child(i)->checkState(0) == Qt::Checked ? 'x' : '.';
        for (const auto& d : w.drive_list())
            m += d.selected ? 'x' : '.';
        return m;
    };
    auto on_name = [&](QTreeWidgetItem* item) {
        QRect r = drives->visualItemRect(item);
        return QPoint(r.left() + drives->columnWidth(0) * 3 / 4, r.center().y());
    };
    auto on_box = [&](QTreeWidgetItem* item) {
        QStyleOptionViewItem option;
        option.initFrom(drives);
        option.rect = drives->visualItemRect(item);
        option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
        option.decorationSize = drives->iconSize();
        return drives->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, drives).center();
    };
    QWidget* view = drives->viewport();
    const QPoint empty(view->width() / 2, view->height() - 4);
    ASSERT_EQ(drives->itemAt(empty), nullptr);
    struct Step {
        const char* what;
        QPoint at;
        const char* after;
    };
    const Step steps[] = {
        {"name of D", on_name(root->child(1)), "xxxx"},
        {"name of D again", on_name(root->child(1)), "x.x."},
        {"empty space", empty, "xxxx"},
        {"name of C", on_name(root->child(0)), ".x.x"},
        {"box of C", on_box(root->child(0)), "xxxx"},
        {"box of D", on_box(root->child(1)), "x.x."},
        {"My Computer", on_name(root), "x.x."},
    };
    ASSERT_EQ(marks(), "x.x.");
    for (const Step& s : steps) {
        QTest::mouseClick(view, Qt::LeftButton, {}, s.at);
        EXPECT_EQ(marks().toStdString(), s.after) << s.what;
    }
}

// The Status/Preview header is a bar drawn in the palette's highlight
// colours, whatever the palette: the bold word Status, then Preview, with
// four blanks before and nineteen between.
TEST_F(MainWindowTest, TheStatusHeaderIsABarInThePalettesHighlightColours)
{
    fw::ui::MainWindow w({vol->c.string()}, false);
    QPalette palette = w.palette();
    const QColor bar(10, 90, 40), text(250, 240, 200);
    palette.setColor(QPalette::Highlight, bar);
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::WindowText, QColor(20, 20, 20));
    w.setPalette(palette);
    w.resize(1100, 680);
    w.show();
    auto* header = find<QLabel>(w, "status_header");
    EXPECT_GE(header->height(), header->fontMetrics().height() + 8);
    const QImage shot = header->grab().toImage();
    EXPECT_EQ(shot.pixelColor(1, 1), bar);
    int near_text = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - text.red()) + std::abs(c.green() - text.green()) + std::abs(c.blue() - text.blue()) < 40)
                ++near_text;
        }
    EXPECT_GT(near_text, 20) << "the words are not drawn in the highlighted-text colour";

    QTextDocument doc;
    doc.setHtml(header->text());
    const QString plain = doc.toPlainText();
    // The plain text gives the fixed blanks as spaces.
    EXPECT_EQ(plain.toStdString(), std::string(4, ' ') + "Status" + std::string(19, ' ') + "Preview");
    QTextCursor at(&doc);
    at.setPosition(plain.indexOf("Status") + 1);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    at.setPosition(plain.indexOf("Preview") + 1);
    EXPECT_NE(at.charFormat().fontWeight(), QFont::Bold);
}

TEST(DriveSizeText, UsesTheLocalesDecimalSeparator)
{
    app();
    fw::test::TempDir dir;
    const fs::path img = dir / "v.img";
    fw::test::make_fat_image(img, 12, 1440);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    fw::ui::MainWindow w({img.string()}, false);
    QLocale::setDefault(QLocale::c());
    QTreeWidgetItem* drive = w.findChild<QTreeWidget*>("drives_tree")->topLevelItem(0)->child(0);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->text(0), "C:\\  (1,00 MB)") << "sizes count whole MiB";
}

TEST_F(MainWindowTest, AScanRunsOffTheWindowsThreadWithEveryControlThatCouldTouchItOff)
{
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false);
    w.show();
    auto* scan = find<QPushButton>(w, "start_scan_button");
    auto* undelete = find<QPushButton>(w, "undelete_button");
    auto* target = find<QLineEdit>(w, "target_edit");
    auto* list = find<QTableView>(w, "file_list");
    find<QTreeWidget>(w, "drives_tree")->topLevelItem(0)->child(1)->setCheckState(0, Qt::Checked);

    // Twice: the second scan starts after one that found files, which is when
    // Start Undelete used to stay enabled during the scan.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QTest::mouseClick(scan, Qt::LeftButton);
        ASSERT_TRUE(w.scanning());
        EXPECT_EQ(scan->text(), "Stop Scan");
        EXPECT_TRUE(scan->isEnabled());
        EXPECT_TRUE(find<QPushButton>(w, "stop_button")->isEnabled());
        EXPECT_FALSE(undelete->isEnabled());
        EXPECT_FALSE(target->isEnabled());
        EXPECT_FALSE(find<QPushButton>(w, "browse_button")->isEnabled());
        EXPECT_FALSE(list->isEnabled());
        EXPECT_FALSE(find<QComboBox>(w, "sort_box")->isEnabled());
        EXPECT_FALSE(find<QWidget>(w, "drives_panel")->isEnabled());
        EXPECT_FALSE(find<QWidget>(w, "language_column")->isEnabled());
        EXPECT_EQ(find<QToolBox>(w, "navigation_bar")->count(), 1);
        EXPECT_EQ(list->model()->rowCount(), 0) << "the last result is cleared when a scan starts";
        EXPECT_FALSE(find<QLabel>(w, "total_size_label")->isVisible());
        ASSERT_TRUE(wait_for_scan(w));

        EXPECT_EQ(scan->text(), "Start Scan");
        EXPECT_FALSE(find<QPushButton>(w, "stop_button")->isEnabled());
        EXPECT_TRUE(undelete->isEnabled());
        EXPECT_TRUE(target->isEnabled());
        EXPECT_TRUE(list->isEnabled());
        EXPECT_TRUE(find<QComboBox>(w, "sort_box")->isEnabled());
        EXPECT_EQ(find<QComboBox>(w, "sort_box")->currentIndex(), 0);
        EXPECT_EQ(find<QLabel>(w, "files_panel")->text(), "Files: 4");
        QStringList names = list_column(list, 0);
        names.sort();
        EXPECT_EQ(names, QStringList({"Annual Report.doc", "Beach Photo.jpg", "Inside Note.txt", "lost file.txt"}));
        auto* nav = find<QToolBox>(w, "navigation_bar");
        ASSERT_EQ(nav->count(), 3);
        EXPECT_EQ(nav->widget(0)->objectName(), "folders_panel");
        EXPECT_EQ(nav->widget(1)->objectName(), "types_panel");
        EXPECT_EQ(nav->widget(2)->objectName(), "drives_panel");
        const QString log = find<QPlainTextEdit>(w, "status_log")->toPlainText();
        EXPECT_TRUE(log.contains(" Scan C:\\ ...\n End scan C:\\\n Scan D:\\ ...\n End scan D:\\\n")) << log.toStdString();
        EXPECT_TRUE(log.endsWith(" Files with potentially recoverable content: 4")) << log.toStdString();

        // Checks a row so the next round shows the marks and total go.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(0, 0)).center());
        EXPECT_TRUE(find<QLabel>(w, "total_size_label")->isVisible());
    }
}

TEST_F(MainWindowTest, AScanWithNoDriveSelectedSaysSoAndReturnsToIdle)
{
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false);
    w.show();
    w.unselect_all_drives();
    find<QPushButton>(w, "start_scan_button")->click();
    ASSERT_TRUE(wait_for_scan(w));
    const QString log = find<QPlainTextEdit>(w, "status_log")->toPlainText();
    EXPECT_TRUE(log.endsWith(" No drives to scan")) << log.toStdString();
    EXPECT_FALSE(log.contains(" Scan ")) << log.toStdString();
    EXPECT_EQ(find<QLabel>(w, "files_panel")->text(), "Files: 0");
    EXPECT_EQ(find<QToolBox>(w, "navigation_bar")->count(), 1);
    EXPECT_FALSE(find<QPushButton>(w, "undelete_button")->isEnabled());
    EXPECT_TRUE(find<QLineEdit>(w, "target_edit")->isEnabled());
    EXPECT_EQ(find<QPushButton>(w, "start_scan_button")->text(), "Start Scan");
}

TEST_F(MainWindowTest, TheFoldersAndTypesTreesShowWhatTheScanFound)
{
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false);
    ASSERT_TRUE(show_and_scan_all(w));
    auto* folders = find<QTreeWidget>(w, "folders_tree");
    QTreeWidgetItem* root = folders->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "My Computer");
    ASSERT_EQ(child_texts(root), QStringList({"C:\\", "D:\\"}));
    // Sorted by caption; the deleted folder is there with its own picture.
    ASSERT_EQ(child_texts(root->child(0)), QStringList({"Docs", "Old"}));
    const QImage live = root->child(0)->child(0)->icon(0).pixmap(16).toImage();
    const QImage deleted = root->child(0)->child(1)->icon(0).pixmap(16).toImage();
    EXPECT_NE(live, deleted);

    auto* list = find<QTableView>(w, "file_list");
    folders->setCurrentItem(root->child(0)->child(0));
    EXPECT_EQ(list_column(list, 0), QStringList({"Annual Report.doc"}));
    folders->setCurrentItem(root->child(0));
    EXPECT_EQ(list_column(list, 0), QStringList({"lost file.txt"}));

    auto* types = find<QTreeWidget>(w, "types_tree");
    QTreeWidgetItem* types_root = types->topLevelItem(0);
    ASSERT_NE(types_root, nullptr);
    EXPECT_EQ(child_texts(types_root),
              QStringList({"JPEG Standard Graphics (1)", "MS Word Documents (1)", "Text Documents (2)"}));
    types->setCurrentItem(types_root->child(2));
    QStringList texts = list_column(list, 0);
    texts.sort();
    EXPECT_EQ(texts, QStringList({"Inside Note.txt", "lost file.txt"}));
    EXPECT_EQ(find<QLabel>(w, "files_panel")->text(), "Files: 4") << "the panel counts found files, not the view";
    // Opening another panel shows all files again.
    find<QToolBox>(w, "navigation_bar")->setCurrentIndex(0);
    EXPECT_EQ(list->model()->rowCount(), 4);
}

TEST_F(MainWindowTest, StopEndsTheRunAndSkipsTheDrivesAfterIt)
{
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false);
    w.show();
    w.select_all_drives();
    {
        // Stop while the run is inside the scan of drive c.
        RunGate gate(w.host());
        find<QPushButton>(w, "start_scan_button")->click();
        gate.wait_until_held();
        find<QPushButton>(w, "stop_button")->click();
        gate.release();
        ASSERT_TRUE(wait_for_scan(w));
    }
    const QString log = find<QPlainTextEdit>(w, "status_log")->toPlainText();
    EXPECT_TRUE(log.contains(" Scan C:\\ ...\n Process interrupted\n")) << log.toStdString();
    EXPECT_FALSE(log.contains(" Scan D:\\")) << log.toStdString();
    // The Folders tree has a node for the drive the run began, none for the one it skipped.
    EXPECT_EQ(child_texts(find<QTreeWidget>(w, "folders_tree")->topLevelItem(0)), QStringList({"C:\\"}));
    EXPECT_EQ(find<QPushButton>(w, "start_scan_button")->text(), "Start Scan");
    EXPECT_FALSE(find<QPushButton>(w, "stop_button")->isEnabled());
    EXPECT_TRUE(find<QWidget>(w, "drives_panel")->isEnabled());

    // The Start button stops a running scan as well.
    auto* scan = find<QPushButton>(w, "start_scan_button");
    {
        RunGate gate(w.host());
        scan->click();
        gate.wait_until_held();
        scan->click();
        gate.release();
        ASSERT_TRUE(wait_for_scan(w));
    }
    EXPECT_EQ(scan->text(), "Start Scan");
    EXPECT_EQ(find<QPlainTextEdit>(w, "status_log")->toPlainText().count(" Scan D:\\"), 0);
}

TEST_F(MainWindowTest, ClosingDuringAScanStopsTheRunThenCloses)
{
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false);
    w.show();
    w.select_all_drives();
    QSignalSpy finished(&w, &fw::ui::MainWindow::scan_finished);
    {
        RunGate gate(w.host());
        w.start_scan();
        gate.wait_until_held();
        EXPECT_FALSE(w.close()) << "the window stays until the run has ended";
        EXPECT_TRUE(w.isVisible());
        gate.release();
        ASSERT_TRUE(wait_for_scan(w));
    }
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(find<QPlainTextEdit>(w, "status_log")->toPlainText().contains(" Scan D:\\"));
}

// The list's check marks: a click on the Filename cell toggles, Shift-click
// sets a range to the new value of the clicked row, Space toggles the
// current row, and the pop-up items act on the visible rows; every change
// tells the view which rows changed and never resets the model.
TEST_F(MainWindowTest, CheckMarksClicksShiftRangesSpaceAndThePopUpItems)
{
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false);
    ASSERT_TRUE(show_and_scan_all(w));
    auto* list = find<QTableView>(w, "file_list");
    auto* model = list->model();
    ASSERT_EQ(model->rowCount(), 4);
    auto* total = find<QLabel>(w, "total_size_label");
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
    auto checked = [&] {
        QString marks;
        for (int r = 0; r < model->rowCount(); ++r)
            marks += model->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked ? 'x' : '.';
        return marks;
    };
    auto click = [&](int row, int column, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, list->visualRect(model->index(row, column)).center());
    };
    const int64_t sizes = [&] {
        int64_t sum = 0;
        for (int r = 0; r < model->rowCount(); ++r)
            sum += fw::record_of_row(w.state(), r)->size;
        return sum;
    }();

    click(1, 0);
    EXPECT_EQ(checked(), ".x..");
    EXPECT_TRUE(total->isVisible());
    EXPECT_TRUE(total->text().startsWith("Total file size:  <b>")) << total->text().toStdString();
    click(2, 3);
    EXPECT_EQ(checked(), ".x..") << "a click on the Size cell changes no mark";
    click(3, 0, Qt::ShiftModifier);
    EXPECT_EQ(checked(), ".xxx");
    click(2, 0, Qt::ShiftModifier);
    EXPECT_EQ(checked(), ".x..");
    list->setCurrentIndex(model->index(0, 1));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(checked(), "xx..");
    EXPECT_EQ(resets.count(), 0);
    EXPECT_GE(changes.count(), 4);

    w.findChild<QAction*>("select_all_files")->trigger();
    EXPECT_EQ(checked(), "xxxx");
    EXPECT_EQ(w.state().checked_total, sizes);
    w.findChild<QAction*>("reverse_file_selection")->trigger();
    EXPECT_EQ(checked(), "....");
    EXPECT_FALSE(total->isVisible());
    w.findChild<QAction*>("reverse_file_selection")->trigger();
    w.findChild<QAction*>("unselect_all_files")->trigger();
    EXPECT_EQ(checked(), "....");
    EXPECT_EQ(w.state().checked_total, 0);
    EXPECT_FALSE(total->isVisible());
    EXPECT_EQ(resets.count(), 0);
}

// Sorting by the box and by the headers: a header click shows its kind in
// the box without running the box's own handler, the narrow last column
// leaves the box empty, and the marks stay with their records.
TEST_F(MainWindowTest, SortByTheBoxAndByTheHeaders)
{
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false);
    w.resize(1400, 800);
    ASSERT_TRUE(show_and_scan_all(w));
    auto* list = find<QTableView>(w, "file_list");
    auto* box = find<QComboBox>(w, "sort_box");
    auto* header = list->horizontalHeader();
    QSignalSpy box_changes(box, &QComboBox::activated);
    QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
    EXPECT_EQ(box->currentText(), "None");
    EXPECT_EQ(list->model()->headerData(6, Qt::Horizontal).toString(), "");

    // The record "Beach Photo.jpg" keeps its mark wherever it goes.
    auto row_of = [&](const QString& name) { return list_column(list, 0).indexOf(name); };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(row_of("Beach Photo.jpg"), 0)).center());

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    EXPECT_EQ(list_column(list, 0), QStringList({"Annual Report.doc", "Beach Photo.jpg", "Inside Note.txt", "lost file.txt"}));
    EXPECT_EQ(box->currentText(), "Filename");
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(3) + 5, header->height() / 2));
    EXPECT_EQ(list_column(list, 0), QStringList({"Annual Report.doc", "lost file.txt", "Beach Photo.jpg", "Inside Note.txt"}));
    EXPECT_EQ(box->currentText(), "Size");
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(6) + header->sectionSize(6) / 2, header->height() / 2));
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(list_column(list, 0), QStringList({"Annual Report.doc", "lost file.txt", "Beach Photo.jpg", "Inside Note.txt"}));
    EXPECT_EQ(box_changes.count(), 0) << "setting the box from a header click is not a change of the box";

    // The box: the user's choice sorts.
    box->setCurrentIndex(2);
    emit box->activated(2);
    EXPECT_EQ(list_column(list, 1), QStringList({"C:\\", "C:\\Docs\\", "C:\\Old\\", "D:\\"}));
    EXPECT_EQ(list->model()->index(row_of("Beach Photo.jpg"), 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(w.state().checked_total, fw::record_of_row(w.state(), row_of("Beach Photo.jpg"))->size);
    EXPECT_EQ(resets.count(), 0) << "a sort reorders the rows it has";
}

// The filter dialog: each check box enables its own controls, Set applies
// the controls to the list and status panel 1, Cancel changes nothing.
TEST_F(MainWindowTest, TheFilterDialogSetsAndCancels)
{
    fw::ui::MainWindow w({vol->c.string(), vol->d.string()}, false);
    ASSERT_TRUE(show_and_scan_all(w));
    auto* list = find<QTableView>(w, "file_list");
    ASSERT_EQ(list->model()->rowCount(), 4);

    // Drives the dialog once it is open, then presses `button`.
    auto run_dialog = [&](const std::function<void(QDialog&)>& act, const char* button) {
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->objectName(), "filter_dialog");
            EXPECT_EQ(d->windowTitle(), "Fennowick -  Filter");
            act(*d);
            d->findChild<QPushButton*>(button)->click();
        });
        find<QPushButton>(w, "filter_button")->click();
    };

    struct Case {
        const char* what;
        std::function<void(QDialog&)> act;
        QStringList visible;
    };
    const std::vector<Case> cases = {
        {"name", [](QDialog& d) {
             auto* edit = d.findChild<QLineEdit*>("name_edit");
             EXPECT_FALSE(edit->isEnabled());
             d.findChild<QCheckBox*>("name_check")->click();
             EXPECT_TRUE(edit->isEnabled());
             edit->setText("NOTE");
         }, {"Inside Note.txt"}},
        {"name off, size at least 3 KiB", [](QDialog& d) {
             d.findChild<QCheckBox*>("name_check")->click();
             auto* value = d.findChild<QSpinBox*>("size_value");
             EXPECT_FALSE(value->isEnabled());
             d.findChild<QCheckBox*>("size_check")->click();
             EXPECT_TRUE(value->isEnabled());
             EXPECT_TRUE(d.findChild<QComboBox*>("size_kind_box")->isEnabled());
             value->setValue(3);
         }, {"Annual Report.doc", "lost file.txt"}},
        {"size at most 3 KiB", [](QDialog& d) {
             d.findChild<QComboBox*>("size_kind_box")->setCurrentIndex(1);
         }, {"Beach Photo.jpg", "Inside Note.txt"}},
        {"date range that holds no file", [](QDialog& d) {
             d.findChild<QCheckBox*>("size_check")->click();
             d.findChild<QCheckBox*>("date_check")->click();
             EXPECT_TRUE(d.findChild<QDateEdit*>("from_date")->isEnabled());
             EXPECT_TRUE(d.findChild<QDateEdit*>("to_date")->isEnabled());
             EXPECT_EQ(d.findChild<QDateEdit*>("from_date")->date(), QDate(2007, 6, 26));
         }, {}},
        {"date range of today", [](QDialog& d) {
             d.findChild<QDateEdit*>("from_date")->setDate(QDate::currentDate().addDays(-1));
             d.findChild<QDateEdit*>("to_date")->setDate(QDate::currentDate().addDays(1));
         }, {"Annual Report.doc", "Beach Photo.jpg", "Inside Note.txt", "lost file.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run_dialog(c.act, "set_filter_button");
        QStringList names = list_column(list, 0);
        names.sort();
        EXPECT_EQ(names, c.visible);
        EXPECT_EQ(find<QLabel>(w, "filter_panel")->text(), "Filter ON");
        EXPECT_EQ(find<QLabel>(w, "files_panel")->text(), "Files: 4");
    }
    // Cancel leaves the filter and the list as they are, though the controls changed.
    run_dialog([](QDialog& d) { d.findChild<QCheckBox*>("date_check")->click(); }, "cancel_filter_button");
    EXPECT_EQ(list->model()->rowCount(), 4);
    EXPECT_TRUE(w.state().custom_filter.date_on);
    // The controls kept what Cancel left: Set now turns every test off.
    run_dialog([](QDialog& d) { EXPECT_FALSE(d.findChild<QCheckBox*>("date_check")->isChecked()); },
               "set_filter_button");
    EXPECT_EQ(find<QLabel>(w, "filter_panel")->text(), "Filter OFF");
    EXPECT_EQ(list->model()->rowCount(), 4);
}

// After a scan of c and d, c's image goes and Refresh gives d's volume the
// letter c: a record of the old c must not be read from it, and a record of d
// is still read from d.
TEST_F(MainWindowTest, RefreshNeverReadsARecordFromTheVolumeThatTookItsLetter)
{
    fw::test::TempDir dir;
    const fs::path gone = dir / "gone.img";
    fs::copy_file(vol->c, gone);
    fw::ui::MainWindow w({gone.string(), vol->d.string()}, false);
    ASSERT_TRUE(show_and_scan_all(w));
    auto* list = find<QTableView>(w, "file_list");
    ASSERT_EQ(list->model()->rowCount(), 4);

    fs::remove(gone);
    find<QPushButton>(w, "refresh_button")->click();
    ASSERT_EQ(w.drive_list().size(), 1u);
    EXPECT_EQ(w.drive_list()[0].letter, 'c');
    EXPECT_EQ(w.drive_list()[0].source.path, vol->d.string());
    EXPECT_EQ(find<QLabel>(w, "drives_section_caption")->text(), "Fast Search (1)");
    EXPECT_EQ(list->model()->rowCount(), 4) << "the list still shows the last scan";

    const fs::path out = dir / "out";
    fs::create_directory(out);
    find<QLineEdit>(w, "target_edit")->setText(QString::fromStdString(out.string()));
    w.findChild<QAction*>("select_all_files")->trigger();
    BoxCloser boxes;
    w.start_undelete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.undeleting(); }, 30000));
    std::set<std::string> written;
    for (const auto& e : fs::directory_iterator(out))
        written.insert(e.path().filename().string());
    EXPECT_EQ(written, std::set<std::string>{"Beach Photo.jpg"});
    const QString log = find<QPlainTextEdit>(w, "status_log")->toPlainText();
    EXPECT_TRUE(log.contains(" Undeleted successfully: ")) << log.toStdString();
    // The records of the volume that went are reported, not read elsewhere.
    EXPECT_FALSE(boxes.texts.isEmpty()) << log.toStdString();
}

TEST_F(MainWindowTest, ScansTheNamedSourceAndListsItsDeletedFiles)
{
    fw::test::TempDir dir;
    auto img = (dir / "v.img").string();
    fw::test::make_fat_image(img, 12, 1440);
    fw::test::put_file(img, "::/lost file.txt", fw::test::pattern_bytes(4000, 7));
    fw::test::mtools("mdel -i " + sh_quote(img) + " '::/lost file.txt'");
    fw::ui::MainWindow w({img}, false);
    ASSERT_FALSE(w.drive_list().empty());
    EXPECT_EQ(w.drive_list()[0].source.path, img);
    EXPECT_TRUE(w.drive_list()[0].selected);
    w.start_scan();
    ASSERT_TRUE(wait_for_scan(w));
    auto* list = find<QTableView>(w, "file_list");
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QString("lost file.txt"));
    EXPECT_EQ(list->model()->index(0, 2).data().toString(), QString("Very Good"));
    EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), QString("Filename"));
}

} // namespace

// Without root, the window lists the devices udisks2 knows, scans one through
// the descriptor udisks2 hands over, and shows a refusal in a box.
TEST_F(MainWindowTest, DevicesComeThroughUdisks)
{
    if (!fw::test::have_program("dbus-daemon"))
        GTEST_SKIP() << "dbus-daemon missing";
    const std::string readable = "/dev/fennowick-absent/sdz1", refused = "/dev/fennowick-absent/sdz2";
    fw::test::TempDir dir;
    fw::test::FakeUdisksBus bus({{readable, vol->c.string(), "open"}, {refused, vol->c.string(), "refuse"}},
                                (dir / "calls.log").string());
    ASSERT_TRUE(bus.failure().empty()) << bus.failure();
    fw::ui::MainWindow w({}, true);
    w.show();
    ASSERT_EQ(w.drive_list().size(), 2u);
    EXPECT_EQ(w.drive_list()[0].source.path, readable);
    EXPECT_EQ(w.drive_list()[1].source.path, refused);
    QTreeWidgetItem* root = find<QTreeWidget>(w, "drives_tree")->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(0)->text(1).toStdString(), readable + " (FENNO1, Fenno Stick 3000)");
    EXPECT_EQ(bus.calls().find("Open"), std::string::npos) << "listing asks for no password";

    w.start_scan();
    ASSERT_TRUE(wait_for_scan(w));
    EXPECT_TRUE(list_column(find<QTableView>(w, "file_list"), 0).contains("lost file.txt"));
    EXPECT_NE(bus.calls().find("OpenForBackup " + readable), std::string::npos);

    BoxCloser boxes;
    root->child(0)->setCheckState(0, Qt::Unchecked);
    root->child(1)->setCheckState(0, Qt::Checked);
    w.start_scan();
    ASSERT_TRUE(wait_for_scan(w));
    QTest::qWait(100);
    EXPECT_TRUE(boxes.texts.join("\n").contains("Unable to read drive. Administrator rights may be required. udisks2 "
                                                 "refused to open /dev/fennowick-absent/sdz2"))
        << boxes.texts.join("\n").toStdString();
}
