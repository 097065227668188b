#include <QApplication>
#include <QTimer>

#include "ui/main_window.h"

// fennowick [--scan] [--screenshot FILE] [SOURCE...]
//   --scan             check every drive and scan as soon as the window is up
//   --screenshot FILE  save a picture of the window to FILE (PNG) and quit
int main(int argc, char** argv)
{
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
    fw::ui::MainWindow w(sources);
    w.resize(1100, 680);
    w.show();
    QTimer::singleShot(200, &w, [&] {
        if (scan) {
            w.select_all_drives();
            w.start_scan();
        }
        if (!screenshot.isEmpty()) {
            bool ok = w.grab().save(screenshot, "PNG");
            QApplication::exit(ok ? 0 : 1);
        }
    });
    return app.exec();
}
