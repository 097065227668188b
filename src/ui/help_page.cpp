#include "ui/help_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "product_config.h"
#include "ui/product_links.h"

namespace fw::ui {

QString help_page_path(const QString& program_dir)
{
    if (program_dir.isEmpty())
        return {};
    const QDir dir(program_dir);
    for (const char* relative : {FENNOWICK_HELP_FROM_BINDIR, FENNOWICK_HELP_IN_BUILD}) {
        const QFileInfo page(dir.filePath(QString::fromUtf8(relative)));
        if (page.isFile() && page.isReadable())
            return QDir::cleanPath(page.absoluteFilePath());
    }
    return {};
}

QString help_page_path()
{
    return help_page_path(QCoreApplication::applicationDirPath());
}

QUrl help_url()
{
    const QString page = help_page_path();
    return page.isEmpty() ? online_help_url() : QUrl::fromLocalFile(page);
}

} // namespace fw::ui
