// The main window on the offscreen platform: it comes up titled, scans the
// drives named on its command line and shows their deleted files.
#include <gtest/gtest.h>

#include <QApplication>

#include "support/tools.h"
#include "ui/main_window.h"

using fw::test::run;
using fw::test::sh_quote;

namespace {

int argc = 1;
char arg0[] = "main_window_test";
char* argv[] = {arg0, nullptr};

QApplication& app()
{
    static QApplication a(argc, argv);
    return a;
}

} // namespace

TEST(MainWindow, ScansTheNamedSourceAndListsItsDeletedFiles)
{
    app();
    fw::test::TempDir dir;
    auto img = (dir / "v.img").string();
    fw::test::write_file(dir / "lost file.txt", fw::test::pattern_bytes(4000, 7));
    ASSERT_EQ(run("mkfs.fat -C -F 12 " + sh_quote(img) + " 1440 >/dev/null && MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 mcopy -i " +
                  sh_quote(img) + " " + sh_quote((dir / "lost file.txt").string()) +
                  " ::/ && MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 mdel -i " + sh_quote(img) + " '::/lost file.txt'"),
              0);
    fw::ui::MainWindow w({img});
    EXPECT_TRUE(w.windowTitle().startsWith("Fennowick"));
    ASSERT_FALSE(w.state().found.drives.empty());
    EXPECT_EQ(w.state().found.drives[0].source.path, img);
    EXPECT_TRUE(w.state().found.drives[0].selected);
    w.start_scan();
    ASSERT_EQ(w.list_view()->model()->rowCount(), 1);
    EXPECT_EQ(w.list_view()->model()->index(0, 0).data().toString(), QString("lost file.txt"));
    EXPECT_EQ(w.list_view()->model()->index(0, 2).data().toString(), QString("Very Good"));
    EXPECT_EQ(w.list_view()->model()->headerData(0, Qt::Horizontal).toString(), QString("Filename"));
}
