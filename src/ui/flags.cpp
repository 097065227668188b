#include "ui/flags.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <cmath>
#include <memory>

#include "model/lang_text.h"

namespace fw::ui {

namespace {

// Where a drawing lands in `box`: the whole box when its shape is within a
// tenth of the drawing's (so a button is filled edge to edge), else the
// largest rectangle of the drawing's shape, centred.
QRectF flag_area(const QRectF& box, QSizeF drawing)
{
    if (drawing.isEmpty() || box.isEmpty())
        return box;
    const qreal ratio = (box.width() / box.height()) / (drawing.width() / drawing.height());
    if (std::abs(ratio - 1.0) <= 0.1)
        return box;
    QSizeF fitted = drawing.scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

// Draws an SVG drawing at the size asked for, instead of scaling a bitmap;
// a disabled button shows it faded.
class FlagIconEngine : public QIconEngine {
public:
    explicit FlagIconEngine(std::shared_ptr<QSvgRenderer> renderer) : renderer_(std::move(renderer)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.4);
        // The drawing may reach past its own edges (a cross's stroke); the
        // clip keeps it inside its place.
        const QRectF area = flag_area(QRectF(rect), renderer_->viewBoxF().size());
        painter->setClipRect(area, Qt::IntersectClip);
        renderer_->render(painter, area);
        painter->restore();
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        return flag_area(QRectF(QPointF(0, 0), QSizeF(size)), renderer_->viewBoxF().size()).size().toSize();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        const QSize out = actualSize(size, mode, state);
        QPixmap pm(out.isEmpty() ? size : out);
        if (pm.isNull())
            return pm;
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, pm.rect(), mode, state);
        return pm;
    }

    QIconEngine* clone() const override { return new FlagIconEngine(renderer_); }
    QString key() const override { return QStringLiteral("fennowick-flag"); }

private:
    std::shared_ptr<QSvgRenderer> renderer_;
};

} // namespace

QIcon flag_icon(const std::string& code)
{
    if (!language_by_code(code))
        return QIcon();
    const QString path = QStringLiteral(":/flags/%1.svg").arg(QString::fromStdString(code));
    if (!QFile::exists(path))
        return QIcon();
    auto renderer = std::make_shared<QSvgRenderer>(path);
    if (!renderer->isValid())
        return QIcon();
    return QIcon(new FlagIconEngine(std::move(renderer)));
}

} // namespace fw::ui
