#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "model/version_info.h"
#include "ui/main_window.h"

namespace {

const char* usage_text =
    "Usage: fennowick [--scan] [--screenshot FILE] [SOURCE...]\n"
    "Find and recover deleted files on FAT12/16/32 and NTFS volumes, in a window.\n"
    "\n"
    "  SOURCE             image file or block device to read (reading a device needs root);\n"
    "                     drive letters follow the order in which the sources are named, from c.\n"
    "                     The machine's block devices are listed after them.\n"
    "  --scan             check every drive and scan as soon as the window is up\n"
    "  --screenshot FILE  save a picture of the window to FILE (PNG) and quit\n"
    "  --help             show this text and quit\n"
    "  --version          show the version and quit\n"
    "\n"
    "For scripts and machines without a display, use fennowick-cli.\n";

// "Fennowick 0.1.0.1" from the version information compiled in.
std::string version_text()
{
    fw::VersionInfo v = fw::VersionInfo::for_program();
    auto product = v.find_value("ProductName");
    auto version = v.find_value("FileVersion");
    if (!product || !version)
        return "Fennowick (no version information)";
    return product->value + " " + version->value;
}

} // namespace

// What the command line asks for that needs no window (--help, --version,
// a --screenshot without its file) is answered before the toolkit starts,
// so it works without a display.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", version_text().c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 >= argc) {
            std::fprintf(stderr, "fennowick: --screenshot needs a FILE\nRun 'fennowick --help' for usage.\n");
            return 2;
        }
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName("BrackenlaySoftware");
    QApplication::setApplicationName("Fennowick");
    std::vector<std::string> sources;
    bool scan = false;
    QString screenshot;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--scan")
            scan = true;
        else if (args[i] == "--screenshot" && i + 1 < args.size())
            screenshot = args[++i];
        else
            sources.push_back(args[i].toStdString());
    }
    // Icons the desktop's theme lacks come from a common theme when one is
    // installed; the trees draw their own pictures otherwise.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    fw::ui::MainWindow w(sources);
    w.resize(1100, 680);
    w.show();
    auto take_screenshot = [&] {
        if (screenshot.isEmpty())
            return;
        QTimer::singleShot(300, &w, [&] {
            bool ok = w.grab().save(screenshot, "PNG");
            QApplication::exit(ok ? 0 : 1);
        });
    };
    QObject::connect(&w, &fw::ui::MainWindow::scan_finished, &w, take_screenshot);
    QTimer::singleShot(200, &w, [&] {
        if (scan) {
            w.select_all_drives();
            w.start_scan();
        } else {
            take_screenshot();
        }
    });
    return app.exec();
}
