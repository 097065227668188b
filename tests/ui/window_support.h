// What the window tests share: the application made once, with its settings
// file in a folder of the tests' own; two FAT volumes made with mkfs.fat and
// mtools; finding controls by name; closing message boxes; waiting for runs.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>

#include "support/fat_fixture.h"
#include "support/tools.h"
#include "ui/gui_host.h"
#include "ui/main_window.h"

using fw::test::sh_quote;
namespace fs = std::filesystem;

namespace {

int argc = 1;
char arg0[] = "main_window_test";
char* argv[] = {arg0, nullptr};

// Made once and never destroyed: a QApplication destroyed by the exit
// handlers runs after the toolkit's own statics are gone.
// The settings file goes to a folder of the test's own, never the user's.
QApplication& app()
{
    static QApplication* a = [] {
        auto* made = new QApplication(argc, argv);
        QApplication::setOrganizationName("BrackenlaySoftware");
        QApplication::setApplicationName("Fennowick");
        static fw::test::TempDir config;
        for (auto format : {QSettings::IniFormat, QSettings::NativeFormat})
            QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(config.path().string()));
        return made;
    }();
    return *a;
}

// Two volumes: c holds deleted files in its root, in a folder and in a
// deleted folder; d holds one deleted picture.
struct Volumes {
    fw::test::TempDir dir;
    fs::path c = dir / "c.img";
    fs::path d = dir / "d.img";

    Volumes()
    {
        const std::string qc = sh_quote(c.string());
        fw::test::make_fat_image(c, 16, 16 * 1024, 1);
        fw::test::mtools("mmd -i " + qc + " ::/Docs ::/Old");
        fw::test::put_file(c, "::/Docs/Keep Me.txt", fw::test::pattern_bytes(100, 1));
        fw::test::put_file(c, "::/Old/Inside Note.txt", fw::test::pattern_bytes(2500, 2));
        fw::test::put_file(c, "::/Docs/Annual Report.doc", fw::test::pattern_bytes(7000, 3));
        fw::test::put_file(c, "::/lost file.txt", fw::test::pattern_bytes(4000, 4));
        fw::test::mtools("mdel -i " + qc + " '::/Docs/Annual Report.doc' '::/lost file.txt'");
        fw::test::mtools("mdeltree -i " + qc + " ::/Old");
        fw::test::make_fat_image(d, 12, 1440);
        fw::test::put_file(d, "::/Beach Photo.jpg", fw::test::pattern_bytes(3000, 5));
        fw::test::mtools("mdel -i " + sh_quote(d.string()) + " '::/Beach Photo.jpg'");
    }
};

template <typename T>
T* find(QWidget& w, const char* name)
{
    T* child = w.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        ADD_FAILURE() << "no control named " << name;
    return child;
}

QStringList list_column(QTableView* list, int column)
{
    QStringList texts;
    for (int r = 0; r < list->model()->rowCount(); ++r)
        texts << list->model()->index(r, column).data().toString();
    return texts;
}

QStringList child_texts(QTreeWidgetItem* item)
{
    QStringList texts;
    for (int i = 0; item && i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

// Holds a run on the worker thread at its first poll until released, so a
// test can act while the run is inside a drive's scan.
class RunGate {
public:
    explicit RunGate(fw::ui::GuiHost& host) : host_(host)
    {
        host.set_worker_poll_hook([this] {
            if (held_.exchange(true))
                return;
            held_.notify_all();
            released_.wait(false);
        });
    }
    ~RunGate()
    {
        release();
        host_.set_worker_poll_hook({});
    }
    void wait_until_held() { held_.wait(false); }
    void release()
    {
        released_.store(true);
        released_.notify_all();
    }

private:
    fw::ui::GuiHost& host_;
    std::atomic<bool> held_{false};
    std::atomic<bool> released_{false};
};

// Closes every message box the window opens, keeping its text.
class BoxCloser {
public:
    BoxCloser()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start();
    }
    QStringList texts;

private:
    QTimer timer_;
};

// Waits for the scan to end, letting the window's thread run its events.
bool wait_for_scan(fw::ui::MainWindow& w) { return QTest::qWaitFor([&] { return !w.scanning(); }, 30000); }

// Shows the window and scans every drive it lists; false when the scan did
// not end in time.
bool show_and_scan_all(fw::ui::MainWindow& w)
{
    w.show();
    w.select_all_drives();
    w.start_scan();
    return wait_for_scan(w);
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        if (!fw::test::have_fat_tools())
            GTEST_SKIP() << "mkfs.fat, mtools or The Sleuth Kit missing";
        static Volumes v;
        vol = &v;
    }
    Volumes* vol = nullptr;
};

} // namespace
