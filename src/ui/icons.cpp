#include "ui/icons.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace fw::ui {

namespace {

// An icon drawn at 16, 32 and 64 pixels; `draw` paints one size, given the
// size of a sixteenth of it.
template <typename Draw>
QIcon drawn_icon(Draw draw)
{
    QIcon icon;
    for (int size : {16, 32, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            draw(p, size / 16.0);
        }
        icon.addPixmap(pm);
    }
    return icon;
}

// A page with a folded corner and a band of `band` colour: what a file of a
// kind looks like when the icon theme has no picture for it.
QIcon drawn_page(QColor band)
{
    return drawn_icon([band](QPainter& p, qreal u) {
        QPolygonF page({{3 * u, 1 * u}, {10 * u, 1 * u}, {13 * u, 4 * u}, {13 * u, 15 * u}, {3 * u, 15 * u}});
        p.setPen(QPen(QColor(110, 110, 110), u * 0.8));
        p.setBrush(QColor(250, 250, 250));
        p.drawPolygon(page);
        p.fillRect(QRectF(4 * u, 9 * u, 8.5 * u, 4 * u), band);
        p.drawLine(QPointF(10 * u, 1 * u), QPointF(10 * u, 4 * u));
        p.drawLine(QPointF(10 * u, 4 * u), QPointF(13 * u, 4 * u));
    });
}

QIcon drawn_folder(bool deleted)
{
    return drawn_icon([deleted](QPainter& p, qreal u) {
        const QColor body = deleted ? QColor(175, 175, 175) : QColor(230, 180, 60);
        p.setPen(QPen(body.darker(140), u * 0.8));
        p.setBrush(body);
        p.drawRoundedRect(QRectF(1 * u, 3 * u, 6 * u, 3 * u), u, u);
        p.drawRoundedRect(QRectF(1 * u, 4.5 * u, 14 * u, 9.5 * u), u, u);
        if (deleted) {
            // A red cross over a grey folder: the folder itself was deleted.
            p.setPen(QPen(QColor(200, 30, 30), 2 * u, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(8 * u, 7 * u), QPointF(14 * u, 13 * u));
            p.drawLine(QPointF(14 * u, 7 * u), QPointF(8 * u, 13 * u));
        }
    });
}

QIcon themed(const char* name, const QIcon& drawn)
{
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    return icon.isNull() ? drawn : icon;
}

} // namespace

QIcon tree_icon(TreeIcon which)
{
    switch (which) {
    case TreeIcon::computer:
        return themed("computer", drawn_page(QColor(80, 120, 200)));
    case TreeIcon::drive:
        return themed("drive-harddisk", drawn_page(QColor(120, 120, 120)));
    case TreeIcon::folder:
        return themed("folder", drawn_folder(false));
    case TreeIcon::deleted_folder:
        return drawn_folder(true);
    case TreeIcon::types:
        return themed("text-x-generic", drawn_page(QColor(150, 150, 150)));
    }
    return {};
}

QIcon type_icon(uint16_t type_id)
{
    struct Look {
        const char* theme_name;
        QColor band;
    };
    const Look image{"image-x-generic", QColor(60, 160, 80)};
    const Look document{"x-office-document", QColor(50, 100, 200)};
    const Look sheet{"x-office-spreadsheet", QColor(40, 150, 60)};
    const Look slides{"x-office-presentation", QColor(220, 110, 40)};
    const Look drawing{"x-office-drawing", QColor(160, 80, 180)};
    const Look text{"text-x-generic", QColor(140, 140, 140)};
    const Look web{"text-html", QColor(40, 130, 190)};
    const Look archive{"package-x-generic", QColor(150, 110, 60)};
    const Look audio{"audio-x-generic", QColor(200, 60, 120)};
    const Look video{"video-x-generic", QColor(90, 60, 170)};
    const Look mail{"internet-mail", QColor(60, 120, 170)};
    const Look font{"font-x-generic", QColor(90, 90, 90)};
    const Look program{"application-x-executable", QColor(70, 70, 70)};
    const Look data{"x-office-address-book", QColor(170, 140, 40)};
    const Look other{"", QColor(190, 190, 190)};
    Look look = other;
    switch (type_id) {
    case 1: case 2: case 4: case 5: case 17: case 29: look = drawing; break;
    case 3: case 6: case 8: case 9: case 10: case 11: case 13: case 15: case 16: case 66: look = image; break;
    case 7: case 14: look = font; break;
    case 12: case 53: case 55: case 56: case 58: look = video; break;
    case 18: case 22: case 24: case 25: case 27: case 28: case 30: case 31: case 38: case 40: case 44: case 45:
        look = document; break;
    case 19: case 42: case 43: look = text; break;
    case 20: case 46: case 63: look = web; break;
    case 21: case 23: case 32: case 39: look = sheet; break;
    case 26: look = slides; break;
    case 33: case 35: case 36: case 62: look = mail; break;
    case 34: case 37: case 41: case 64: look = data; break;
    case 47: case 48: case 49: case 50: case 51: case 52: look = archive; break;
    case 54: case 57: case 59: case 60: case 61: look = audio; break;
    case 67: look = program; break;
    default: break;
    }
    if (!*look.theme_name)
        return drawn_page(look.band);
    return themed(look.theme_name, drawn_page(look.band));
}

} // namespace fw::ui
