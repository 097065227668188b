#include "ui/preview_pane.h"

#include <QBuffer>
#include <QByteArray>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedLayout>
#include <QTextCursor>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "model/preview_text.h"

namespace fw::ui {

namespace {

// The formats a picture is shown in; anything else Qt might read (icons,
// SVG, PPM, ...) is judged as text or gets the notice.
bool shown_format(const QByteArray& format)
{
    return format == "jpeg" || format == "jpg" || format == "png" || format == "gif" || format == "bmp" ||
           format == "webp";
}

// The picture's place in an area: scaled down to fit it, never up, keeping
// its aspect, centred.
QRect fitted(QSize image, QSize area)
{
    if (image.isEmpty() || area.isEmpty())
        return {};
    QSize size = image;
    if (size.width() > area.width() || size.height() > area.height())
        size = image.scaled(area, Qt::KeepAspectRatio);
    size = size.expandedTo(QSize(1, 1));
    return {QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size};
}

} // namespace

PreviewContent decode_preview(const PreviewData& data, const QString& name)
{
    PreviewContent content;
    content.kind = PreviewContent::Kind::notice;
    if (!data.ok())
        return content;

    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.bytes.data()),
                                               static_cast<qsizetype>(data.bytes.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);   // photos turned as their camera says
    if (reader.canRead() && shown_format(reader.format())) {
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > preview_image_side || size.height() > preview_image_side))
            reader.setScaledSize(size.scaled(preview_image_side, preview_image_side, Qt::KeepAspectRatio)
                                     .expandedTo(QSize(1, 1)));
        QImage image = reader.read();
        if (!image.isNull()) {
            content.kind = PreviewContent::Kind::image;
            content.image = std::move(image);
            return content;
        }
    }

    const std::span<const uint8_t> all(data.bytes);
    if (looks_like_text(all, name.toStdString())) {
        const PreviewText lines = preview_text(all);
        content.kind = PreviewContent::Kind::text;
        content.text = lines.utf8 ? QString::fromUtf8(lines.text.data(), static_cast<qsizetype>(lines.text.size()))
                                  : QString::fromLatin1(lines.text.data(), static_cast<qsizetype>(lines.text.size()));
    }
    return content;
}

// Draws the picture scaled to fit, keeping its aspect; the scaled copy is
// made again only when the size or the picture changes.
class PreviewImageView : public QWidget {
public:
    explicit PreviewImageView(QWidget* parent) : QWidget(parent) {}

    void set_image(const QImage& image)
    {
        image_ = image;
        scaled_ = {};
        update();
    }
    QRect image_rect() const { return fitted(image_.size(), size()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const QRect at = image_rect();
        if (at.isEmpty())
            return;
        if (scaled_.size() != at.size())
            scaled_ = at.size() == image_.size()
                          ? image_
                          : image_.scaled(at.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter painter(this);
        painter.drawImage(at.topLeft(), scaled_);
    }

private:
    QImage image_;
    QImage scaled_;
};

struct PreviewPane::Shared {
    struct Request {
        uint64_t generation = 0;
        Read read;
        QString name;
        QString notice;
    };

    std::mutex mutex;
    std::condition_variable_any wake;
    PreviewPane* pane = nullptr;     // null once the pane is going
    std::optional<Request> next;     // the newest request, not yet started
    std::stop_source current;        // of the read under way
};

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent), shared_(std::make_shared<Shared>())
{
    setObjectName("preview_pane");
    shared_->pane = this;

    empty_ = new QWidget(this);
    empty_->setObjectName("preview_empty");

    notice_ = new QLabel(this);
    notice_->setObjectName("preview_notice");
    notice_->setTextFormat(Qt::RichText);
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setWordWrap(true);
    QPalette red = notice_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    notice_->setPalette(red);
    QFont bold = notice_->font();
    bold.setBold(true);
    notice_->setFont(bold);

    image_view_ = new PreviewImageView(this);
    image_view_->setObjectName("preview_image");

    text_ = new QPlainTextEdit(this);
    text_->setObjectName("preview_text");
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    for (QWidget* page : {empty_, static_cast<QWidget*>(notice_), static_cast<QWidget*>(image_view_),
                          static_cast<QWidget*>(text_)})
        stack_->addWidget(page);
    stack_->setCurrentWidget(empty_);
}

PreviewPane::~PreviewPane()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->pane = nullptr;
        shared_->next.reset();
        shared_->current.request_stop();
    }
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void PreviewPane::work(std::stop_token quit, std::shared_ptr<Shared> shared)
{
    while (true) {
        Shared::Request request;
        std::stop_token stop;
        {
            std::unique_lock lock(shared->mutex);
            if (!shared->wake.wait(lock, quit, [&] { return shared->next.has_value(); }))
                return;
            request = std::move(*shared->next);
            shared->next.reset();
            shared->current = std::stop_source();
            stop = shared->current.get_token();
        }
        PreviewContent content;
        try {
            if (request.read) {
                const PreviewData data = request.read(stop);
                request.read = nullptr;   // what it holds goes with it, here
                if (!stop.stop_requested())
                    content = decode_preview(data, request.name);
            }
        } catch (const std::exception&) {
            // Out of memory, most likely: nothing to show, the program goes on.
            content = {};
            content.kind = PreviewContent::Kind::notice;
        }
        if (stop.stop_requested())
            continue;   // a newer request or the pane's end
        if (content.kind == PreviewContent::Kind::notice)
            content.text = request.notice;
        // The pane is not destroyed while the call is queued (its destructor
        // takes the lock first), and Qt drops a call queued for an object
        // deleted before it runs.
        std::lock_guard lock(shared->mutex);
        if (PreviewPane* pane = shared->pane) {
            QMetaObject::invokeMethod(
                pane,
                [pane, generation = request.generation, content = std::move(content)]() mutable {
                    pane->deliver(generation, std::move(content));
                },
                Qt::QueuedConnection);
        }
    }
}

void PreviewPane::cancel()
{
    std::lock_guard lock(shared_->mutex);
    shared_->next.reset();
    shared_->current.request_stop();
}

void PreviewPane::show_nothing()
{
    ++generation_;
    cancel();
    display({});
}

void PreviewPane::show_text_notice(const QString& html)
{
    ++generation_;
    cancel();
    PreviewContent notice;
    notice.kind = PreviewContent::Kind::notice;
    notice.text = html;
    display(std::move(notice));
}

void PreviewPane::load(Read read, const QString& name, const QString& not_available_html)
{
    const uint64_t generation = ++generation_;
    display({});
    {
        std::lock_guard lock(shared_->mutex);
        shared_->current.request_stop();
        shared_->next = Shared::Request{generation, std::move(read), name, not_available_html};
    }
    shared_->wake.notify_one();
    if (!worker_.joinable())
        worker_ = std::jthread(&PreviewPane::work, shared_);
}

void PreviewPane::deliver(uint64_t generation, PreviewContent content)
{
    if (generation != generation_)
        return;   // the selection moved on
    display(std::move(content));
    emit shown();
}

void PreviewPane::display(PreviewContent content)
{
    showing_ = content.kind;
    image_ = {};
    // The pages not shown keep nothing.
    if (content.kind != PreviewContent::Kind::image)
        image_view_->set_image({});
    if (content.kind != PreviewContent::Kind::text)
        text_->clear();
    if (content.kind != PreviewContent::Kind::notice)
        notice_->clear();
    switch (content.kind) {
    case PreviewContent::Kind::nothing:
        stack_->setCurrentWidget(empty_);
        break;
    case PreviewContent::Kind::notice:
        notice_->setText(content.text);
        stack_->setCurrentWidget(notice_);
        break;
    case PreviewContent::Kind::image:
        image_ = std::move(content.image);
        image_view_->set_image(image_);
        stack_->setCurrentWidget(image_view_);
        break;
    case PreviewContent::Kind::text:
        text_->setPlainText(content.text);
        text_->moveCursor(QTextCursor::Start);
        stack_->setCurrentWidget(text_);
        break;
    }
}

QRect PreviewPane::image_rect() const
{
    if (showing_ != PreviewContent::Kind::image)
        return {};
    return image_view_->image_rect().translated(image_view_->pos());
}

QString PreviewPane::shown_text() const
{
    switch (showing_) {
    case PreviewContent::Kind::notice:
        return notice_->text();
    case PreviewContent::Kind::text:
        return text_->toPlainText();
    default:
        return {};
    }
}

} // namespace fw::ui
