// Finding the help page from a program's folder: the copy in the build folder
// beside the programs built there, the installed page under share/ beside an
// installed program's bin/, the installed one first, and nothing when neither
// exists or the name is taken by something that is no file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <filesystem>

#include "support/tools.h"
#include "ui/help_page.h"

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// The build folder: where the programs built with the tests lie.
fs::path build_dir() { return fs::path(FENNOWICK_CLI).parent_path(); }

TEST(HelpPage, TheBuildFolderHoldsACurrentCopyThatIsFound)
{
    const QString found = fw::ui::help_page_path(q(build_dir()));
    ASSERT_FALSE(found.isEmpty());
    EXPECT_TRUE(QFileInfo(found).isFile());
    // The copy is the page of the source tree as it is now, not an older one.
    EXPECT_EQ(fw::test::read_file(found.toStdString()),
              fw::test::read_file(fs::path(FENNOWICK_SOURCE_DIR) / "resources/help/index.html"));
}

TEST(HelpPage, AnInstalledPageIsFoundFromTheProgramsFolderAndComesFirst)
{
    fw::test::TempDir prefix;
    fs::create_directories(prefix / "bin");
    const fs::path installed = prefix / "share/fennowick/help/index.html";
    fs::create_directories(installed.parent_path());
    fw::test::write_file(installed, "<html>installed</html>");

    EXPECT_EQ(fw::ui::help_page_path(q(prefix / "bin")), QDir::cleanPath(q(installed)));

    // A build-folder copy beside the same program does not win over it.
    fs::create_directories(prefix / "bin/help");
    fw::test::write_file(prefix / "bin/help/index.html", "<html>build</html>");
    EXPECT_EQ(fw::ui::help_page_path(q(prefix / "bin")), QDir::cleanPath(q(installed)));
}

TEST(HelpPage, NothingFoundGivesAnEmptyPath)
{
    fw::test::TempDir prefix;
    fs::create_directories(prefix / "bin");
    EXPECT_TRUE(fw::ui::help_page_path(q(prefix / "bin")).isEmpty());
    // Folders named like the page are no page.
    fs::create_directories(prefix / "share/fennowick/help/index.html");
    fs::create_directories(prefix / "bin/help/index.html");
    EXPECT_TRUE(fw::ui::help_page_path(q(prefix / "bin")).isEmpty());
    EXPECT_TRUE(fw::ui::help_page_path(QString()).isEmpty());
}

} // namespace
