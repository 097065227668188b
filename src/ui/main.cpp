#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QToolBox>
#include <QTableView>
#include <QTreeWidget>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "model/lang_text.h"
#include "model/version_info.h"
#include "ui/main_window.h"

namespace {

const char* usage_text =
    "Usage: fennowick [--scan] [--screenshot FILE] [SOURCE...]\n"
    "Find and recover deleted files on FAT12/16/32, exFAT and NTFS volumes, in a window.\n"
    "\n"
    "  SOURCE             image file or block device to read (a device this user cannot open is\n"
    "                     opened through udisks2, which asks for the administrator's password);\n"
    "                     drive letters follow the order in which the sources are named, from c.\n"
    "                     The machine's block devices are listed after them.\n"
    "  --scan             check every drive and scan as soon as the window is up\n"
    "  --deep             tick Deep Search for this run: the scan also reads the free space\n"
    "  --carve            tick Carve for this run: the scan also looks for files by their content\n"
    "  --screenshot FILE  save a picture of the window to FILE (PNG) and quit\n"
    "  --show VIEW        before the picture, open a view: folders, types, filter or clean\n"
    "  --select NAME      before the picture, select the found file NAME (its preview shows)\n"
    "  --language CODE    before the picture, switch to a language (en, de, he, ja, ...)\n"
    "  --admin            before the picture, switch administrator mode on\n"
    "  --dark             draw the window with a dark palette in the Fusion style\n"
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

// Opens a view for a picture: the Folders panel with the first folder of the
// first drive selected, or the Types panel with its first group selected.
void open_view(QWidget& w, const QString& view)
{
    auto* navigation = w.findChild<QToolBox*>("navigation_bar");
    const char* panel = view == "folders" ? "folders_panel" : view == "types" ? "types_panel" : nullptr;
    const char* tree = view == "folders" ? "folders_tree" : "types_tree";
    if (!navigation || !panel)
        return;
    navigation->setCurrentWidget(w.findChild<QWidget*>(panel));
    auto* t = w.findChild<QTreeWidget*>(tree);
    if (!t || t->topLevelItemCount() == 0)
        return;
    t->expandAll();
    QTreeWidgetItem* item = t->topLevelItem(0);
    while (item->childCount() > 0 && (view == "folders" ? item->parent() == nullptr || item->childCount() > 0 : !item->parent())) {
        item = item->child(0);
        if (view == "types")
            break;
        if (item->parent() && item->parent()->parent())
            break;
    }
    t->setCurrentItem(item);
    t->setFocus();
}

// Selects the list's row of the file with this name, which shows its preview.
void select_file(fw::ui::MainWindow& w, const QString& name)
{
    auto* list = w.findChild<QTableView*>("file_list");
    if (!list)
        return;
    for (int r = 0; r < list->model()->rowCount(); ++r) {
        if (list->model()->index(r, 0).data().toString() == name) {
            list->setFocus();
            list->selectRow(r);
            return;
        }
    }
    std::fprintf(stderr, "fennowick: no found file is named %s\n", qPrintable(name));
}

// A dark palette for the Fusion style, to see (and show) the window as it
// looks on a dark desktop.
QPalette dark_palette()
{
    const QColor window(0x35, 0x35, 0x35), base(0x24, 0x24, 0x24), text(0xe8, 0xe8, 0xe8), dim(0x80, 0x80, 0x80);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x2e, 0x2e, 0x2e));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xff, 0x60, 0x60));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Mid, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Dark, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xb5));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6a, 0xa8, 0xf0));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dim);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x50));
    return p;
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
    QString view;
    bool dark = false;
    QString select;
    QString language;
    bool admin = false;
    bool deep = false;
    bool carve = false;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--scan")
            scan = true;
        else if (args[i] == "--screenshot" && i + 1 < args.size())
            screenshot = args[++i];
        else if (args[i] == "--show" && i + 1 < args.size())
            view = args[++i];
        else if (args[i] == "--dark")
            dark = true;
        else if (args[i] == "--select" && i + 1 < args.size())
            select = args[++i];
        else if (args[i] == "--language" && i + 1 < args.size())
            language = args[++i];
        else if (args[i] == "--admin")
            admin = true;
        else if (args[i] == "--deep")
            deep = true;
        else if (args[i] == "--carve")
            carve = true;
        else
            sources.push_back(args[i].toStdString());
    }
    // Icons the desktop's theme lacks come from a common theme when one is
    // installed; the trees draw their own pictures otherwise.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    if (dark) {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(dark_palette());
    }
    fw::ui::MainWindow w(sources);
    w.resize(1100, 680);
    w.show();
    // The picture of the window, with the modal dialog that is open drawn
    // where it stands over the window.
    auto save_picture = [&] {
        QPixmap picture = w.grab();
        if (QWidget* dialog = QApplication::activeModalWidget(); dialog && dialog != &w) {
            // Without a window manager the dialog has no frame: draw a plain
            // one with its title, so the picture shows a dialog.
            QPainter painter(&picture);
            const QPoint at = dialog->geometry().topLeft() - w.geometry().topLeft();
            const int title = dialog->fontMetrics().height() + 8;
            const QRect frame(at - QPoint(1, title), dialog->size() + QSize(2, title + 1));
            painter.fillRect(frame, dialog->palette().color(QPalette::Highlight));
            painter.setPen(dialog->palette().color(QPalette::HighlightedText));
            painter.drawText(QRect(frame.topLeft() + QPoint(8, 0), QSize(frame.width() - 16, title)),
                             Qt::AlignVCenter | Qt::AlignLeft, dialog->windowTitle());
            painter.drawPixmap(at, dialog->grab());
        }
        QApplication::exit(picture.save(screenshot, "PNG") ? 0 : 1);
    };
    auto take_screenshot = [&] {
        if (screenshot.isEmpty())
            return;
        open_view(w, view);
        if (!language.isEmpty()) {
            if (const fw::LanguageInfo* lang = fw::language_by_code(language.toStdString()))
                w.apply_language(lang->base);
        }
        if (admin && !w.admin_mode())
            w.toggle_admin_mode();
        if (!select.isEmpty())
            select_file(w, select);
        QTimer::singleShot(select.isEmpty() ? 300 : 1000, &w, save_picture);
        if (view == "filter")
            w.open_filter_dialog();
        else if (view == "clean")
            w.open_clean_disk();
    };
    QObject::connect(&w, &fw::ui::MainWindow::scan_finished, &w, take_screenshot);
    QTimer::singleShot(200, &w, [&] {
        if (deep)
            w.set_deep_search(true);
        if (carve)
            w.set_carve(true);
        if (scan) {
            w.select_all_drives();
            w.start_scan();
        } else {
            take_screenshot();
        }
    });
    return app.exec();
}
