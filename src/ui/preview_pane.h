// The preview pane: nothing, a notice in red bold text, a picture scaled to
// fit, or the first lines of a plain-text file. A file's bytes are read and
// decoded on a worker thread of the pane's own; the window's thread only
// shows the result, and a result that comes after a newer request (the
// selection moved on) is dropped.
#pragma once
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "operations/preview_read.h"

class QLabel;
class QPlainTextEdit;
class QStackedLayout;

namespace fw::ui {

// What a preview shows, as decided from a file's first bytes.
struct PreviewContent {
    enum class Kind { nothing, notice, image, text };
    Kind kind = Kind::nothing;
    QImage image;   // kind image
    QString text;   // kind text: the lines shown; kind notice: its HTML
};

// The longest side a previewed picture is decoded to; a larger one is
// decoded scaled down.
inline constexpr int preview_image_side = 2048;

// Decides what a read shows: a picture in a format the pane shows (JPEG, PNG,
// GIF, BMP, and WebP where Qt has the plugin) when it decodes, else the first
// lines of a plain text, else a notice (whose text the caller fills in); a
// failed or stopped read is a notice too. Safe on any thread.
PreviewContent decode_preview(const PreviewData& data, const QString& name);

class PreviewImageView;

class PreviewPane : public QWidget {
    Q_OBJECT
public:
    // Reads a file's first bytes (make_preview_read makes one for a found
    // file); called on the pane's worker thread with a token that asks it to
    // stop when the pane no longer wants the result.
    using Read = PreviewRead;

    explicit PreviewPane(QWidget* parent = nullptr);
    // Stops a read under way and waits for the worker to leave it.
    ~PreviewPane() override;

    // These drop whatever a read under way would have shown.
    void show_nothing();
    void show_text_notice(const QString& html);
    // Shows nothing at once, then, when `read` has run on the worker thread,
    // the picture or text it gave, or `not_available_html` as a notice when
    // it gave neither or failed. `name` is the file's name, whose extension
    // helps tell a text.
    void load(Read read, const QString& name, const QString& not_available_html);

    // What the pane shows now.
    PreviewContent::Kind showing() const { return showing_; }
    // The picture shown, as decoded.
    const QImage& image() const { return image_; }
    // Where the picture is drawn inside the pane.
    QRect image_rect() const;
    // The notice's HTML or the text's lines, as shown.
    QString shown_text() const;

signals:
    // A loaded result is on screen.
    void shown();

private:
    struct Shared;
    static void work(std::stop_token quit, std::shared_ptr<Shared> shared);
    // Drops the request not yet started and stops the one under way.
    void cancel();
    void deliver(uint64_t generation, PreviewContent content);
    void display(PreviewContent content);

    QStackedLayout* stack_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* notice_ = nullptr;
    PreviewImageView* image_view_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    PreviewContent::Kind showing_ = PreviewContent::Kind::nothing;
    QImage image_;

    // Window's thread only: the number of the newest request.
    uint64_t generation_ = 0;
    std::shared_ptr<Shared> shared_;
    std::jthread worker_;   // last member: started last, joined first
};

} // namespace fw::ui
