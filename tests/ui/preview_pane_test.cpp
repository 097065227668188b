// The preview pane on the offscreen platform: pictures made with QImage::save
// show whole at their own aspect, plain text shows its first lines, anything
// else the notice; a result that comes after a newer request is never shown,
// and a pane destroyed during a read stops it. A deleted picture and text on
// a FAT volume made by mkfs.fat and mtools show through the engines' read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "operations/preview_read.h"
#include "support/fat_fixture.h"
#include "support/tools.h"
#include "ui/preview_pane.h"

using fw::PreviewData;
using fw::ui::PreviewContent;
using fw::ui::PreviewPane;

namespace {

int argc = 1;
char arg0[] = "preview_pane_test";
char* argv[] = {arg0, nullptr};

// Made once and never destroyed: a QApplication destroyed by the exit
// handlers runs after the toolkit's own statics are gone.
QApplication& app()
{
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

const QString not_available = "<p align=\"center\">Preview is not available for this type of file</p>";

// Something like a photograph: a sky, a sun, two ranges of hills and grain.
QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(0.6, QColor(240, 180, 120));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(255, 230, 150));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(width * 0.7, height * 0.45), height * 0.09, height * 0.09);
    for (int range = 0; range < 2; ++range) {
        QPainterPath hills(QPointF(0, height));
        for (int x = 0; x <= width; x += 4)
            hills.lineTo(x, height * (0.55 + 0.12 * range) +
                                std::sin(x * (0.011 + 0.007 * range) + range) * height * 0.06);
        hills.lineTo(width, height);
        p.setBrush(range ? QColor(40, 80, 40) : QColor(90, 110, 70));
        p.drawPath(hills);
    }
    p.end();
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int d = static_cast<int>((noise >> 16) % 13) - 6;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + d, 0, 255), std::clamp(qGreen(c) + d, 0, 255),
                           std::clamp(qBlue(c) + d, 0, 255));
        }
    }
    return image;
}

std::vector<uint8_t> encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, 85)) << format;
    return {bytes.begin(), bytes.end()};
}

PreviewPane::Read gives(std::vector<uint8_t> bytes)
{
    return [bytes = std::move(bytes)](std::stop_token) {
        PreviewData d;
        d.outcome = PreviewData::Outcome::read;
        d.bytes = bytes;
        return d;
    };
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string numbered_lines(int n)
{
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "line " + std::to_string(i) + " of the notes\r\n";
    return s;
}

class PreviewPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        pane = std::make_unique<PreviewPane>();
        pane->resize(480, 240);
        pane->show();
    }
    // Loads and waits until the result is on screen.
    void load_and_wait(PreviewPane::Read read, const QString& name)
    {
        QSignalSpy shown(pane.get(), &PreviewPane::shown);
        pane->load(std::move(read), name, not_available);
        ASSERT_TRUE(shown.wait(10000)) << name.toStdString();
        EXPECT_EQ(shown.count(), 1);
    }
    std::unique_ptr<PreviewPane> pane;
};

TEST_F(PreviewPaneTest, PicturesShowWholeAtTheirOwnAspect)
{
    struct Case {
        const char* format;
        const char* name;
        QSize size;
        QSize decoded;   // larger pictures are decoded scaled down
    } cases[] = {
        {"JPEG", "holiday.jpg", {640, 400}, {640, 400}},
        {"PNG", "scan.png", {300, 900}, {300, 900}},
        {"BMP", "old.bmp", {200, 120}, {200, 120}},
        {"PNG", "panorama.png", {4096, 1024}, {2048, 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage original = photo(c.size.width(), c.size.height());
        load_and_wait(gives(encoded(original, c.format)), c.name);
        ASSERT_EQ(pane->showing(), PreviewContent::Kind::image);
        EXPECT_EQ(pane->image().size(), c.decoded);
        // Drawn inside the pane at the picture's aspect: scaled down to touch
        // two of its sides when larger, at its own size when smaller.
        const QRect at = pane->image_rect();
        EXPECT_TRUE(pane->rect().contains(at));
        if (c.size.width() > pane->width() || c.size.height() > pane->height())
            EXPECT_TRUE(at.width() == pane->width() || at.height() == pane->height());
        else
            EXPECT_EQ(at.size(), c.size);
        EXPECT_NEAR(double(at.width()) / at.height(), double(c.size.width()) / c.size.height(), 0.02);
        EXPECT_NEAR(at.center().x(), pane->rect().center().x(), 1);
        // What is drawn is the picture: its sky above, its hills below.
        const QImage drawn = pane->grab().toImage();
        const QColor top = drawn.pixelColor(at.center().x(), at.top() + 2);
        const QColor bottom = drawn.pixelColor(at.center().x(), at.bottom() - 2);
        EXPECT_GT(top.blue(), top.green()) << "sky";
        EXPECT_GT(bottom.green(), bottom.blue()) << "hills";
        if (c.name == std::string("holiday.jpg")) {
            if (const char* shot = std::getenv("FENNOWICK_PREVIEW_SHOT"))
                pane->grab().save(QString::fromLocal8Bit(shot));
        }
    }
}

// A photo longer than the read's limit is cut: what was read of it shows,
// its top part as the photo has it.
TEST_F(PreviewPaneTest, APhotoCutAtTheLimitShowsWhatWasRead)
{
    const QImage original = photo(640, 400);
    std::vector<uint8_t> jpeg = encoded(original, "JPEG");
    jpeg.resize(jpeg.size() * 6 / 10);
    PreviewPane::Read read = [&](std::stop_token) {
        PreviewData d;
        d.outcome = PreviewData::Outcome::read;
        d.bytes = jpeg;
        d.cut = true;
        return d;
    };
    load_and_wait(read, "big photo.jpg");
    ASSERT_EQ(pane->showing(), PreviewContent::Kind::image);
    EXPECT_EQ(pane->image().size(), original.size());
    const QColor top = pane->image().pixelColor(320, 5);
    const QColor expected = original.pixelColor(320, 5);
    EXPECT_NEAR(top.blue(), expected.blue(), 24);
    EXPECT_NEAR(top.red(), expected.red(), 24);
}

TEST_F(PreviewPaneTest, PlainTextShowsItsFirstLines)
{
    // 300 lines: the first hundred show, with CR LF read as line breaks.
    load_and_wait(gives(bytes_of(numbered_lines(300))), "notes.log");
    ASSERT_EQ(pane->showing(), PreviewContent::Kind::text);
    const QStringList lines = pane->shown_text().split('\n');
    ASSERT_EQ(lines.size(), 100);
    EXPECT_EQ(lines.front(), "line 1 of the notes");
    EXPECT_EQ(lines.back(), "line 100 of the notes");
    const QWidget* view = pane->findChild<QWidget*>("preview_text");
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(QFontInfo(view->font()).fixedPitch());

    // UTF-8, and Latin-1 where the bytes are no UTF-8; the extension does
    // not matter when the content is plain text.
    struct Case {
        std::string bytes;
        const char* name;
        QString shown;
    } cases[] = {
        {"r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\n", "cv.txt", QString::fromUtf8("résumé 日本")},
        {"caf\xE9 cr\xE8me br\xFBl\xE9\n", "menu", QString::fromUtf8("café crème brûlé")},
        {"[section]\nkey=value", "settings.dat", "[section]\nkey=value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load_and_wait(gives(bytes_of(c.bytes)), c.name);
        ASSERT_EQ(pane->showing(), PreviewContent::Kind::text);
        EXPECT_EQ(pane->shown_text(), c.shown);
    }
}

TEST_F(PreviewPaneTest, AnythingElseShowsTheNotice)
{
    PreviewPane::Read failed = [](std::stop_token) {
        PreviewData d;
        d.why = "cluster 9 could not be read";
        return d;
    };
    PreviewPane::Read throws = [](std::stop_token) -> PreviewData { throw std::bad_alloc(); };
    std::vector<uint8_t> cut_png = encoded(photo(200, 200), "PNG");
    cut_png.resize(cut_png.size() / 2);
    struct Case {
        const char* what;
        PreviewPane::Read read;
        const char* name;
    } cases[] = {
        {"binary", gives(bytes_of(fw::test::pattern_bytes(5000, 7))), "data.bin"},
        {"binary under a text name", gives(bytes_of(std::string("MZ\x90\0\3\0\0\0", 8) + "program")), "readme.txt"},
        {"a picture cut in half", gives(cut_png), "half.png"},
        {"a read that failed", failed, "gone.jpg"},
        {"a read that threw", throws, "huge.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pane->show_nothing();
        load_and_wait(c.read, c.name);
        ASSERT_EQ(pane->showing(), PreviewContent::Kind::notice);
        EXPECT_EQ(pane->shown_text(), not_available);
        const auto* label = pane->findChild<QLabel*>("preview_notice");
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
        EXPECT_TRUE(label->font().bold());
        EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
    }
    // The caller's own notice shows at once, and so does nothing.
    pane->show_text_notice("<p>Choose a file</p>");
    EXPECT_EQ(pane->showing(), PreviewContent::Kind::notice);
    EXPECT_EQ(pane->shown_text(), "<p>Choose a file</p>");
    pane->show_nothing();
    EXPECT_EQ(pane->showing(), PreviewContent::Kind::nothing);
    EXPECT_TRUE(pane->shown_text().isEmpty());
}

// A read held at a gate until the test opens it; it ignores its stop token,
// as a slow device would keep a read going for a while.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    void wait_entered()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    PreviewPane::Read read(std::vector<uint8_t> bytes)
    {
        return [this, bytes = std::move(bytes)](std::stop_token) {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            PreviewData d;
            d.outcome = PreviewData::Outcome::read;
            d.bytes = bytes;
            return d;
        };
    }
};

TEST_F(PreviewPaneTest, ASlowLoadOvertakenByANewerOneNeverShows)
{
    Gate gate;
    QSignalSpy shown(pane.get(), &PreviewPane::shown);
    pane->load(gate.read(encoded(photo(320, 200), "JPEG")), "first.jpg", not_available);
    gate.wait_entered();
    pane->load(gives(bytes_of("the second file\n")), "second.txt", not_available);
    EXPECT_EQ(pane->showing(), PreviewContent::Kind::nothing);
    gate.release();
    ASSERT_TRUE(shown.wait(10000));
    // One worker takes the requests in turn: whatever the first read gave
    // would have come before the second's result.
    QApplication::processEvents();
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(pane->showing(), PreviewContent::Kind::text);
    EXPECT_EQ(pane->shown_text(), "the second file");

    // A read under way when the pane is told to show nothing, or a notice,
    // shows nothing of its own.
    Gate again;
    pane->load(again.read(bytes_of("stale text\n")), "stale.txt", not_available);
    again.wait_entered();
    pane->show_text_notice("<p>busy</p>");
    again.release();
    load_and_wait(gives(bytes_of("fresh text\n")), "fresh.txt");
    EXPECT_EQ(shown.count(), 2);
    EXPECT_EQ(pane->shown_text(), "fresh text");
}

TEST_F(PreviewPaneTest, APaneDestroyedDuringAReadStopsIt)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> saw_stop{false};
    PreviewPane::Read read = [&](std::stop_token stop) {
        entered = true;
        entered.notify_all();
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        saw_stop = stop.stop_requested();
        return PreviewData{};
    };
    pane->load(read, "slow.jpg", not_available);
    entered.wait(false);
    pane.reset();   // joins the worker, which leaves the read when asked
    EXPECT_TRUE(saw_stop);
    QApplication::processEvents();
}

// ---- through the engines, on a FAT volume made by mkfs.fat and mtools ----

TEST(PreviewPaneFat, DeletedPictureAndTextShowThroughTheEnginesRead)
{
    if (!fw::test::have_fat_tools())
        GTEST_SKIP() << "mkfs.fat, mtools or The Sleuth Kit missing";
    app();
    fw::test::TempDir dir;
    const auto img = dir / "photos.img";
    fw::test::make_fat_image(img, 16, 16 * 1024, 4);
    const std::vector<uint8_t> jpeg = encoded(photo(800, 600), "JPEG");
    const std::vector<uint8_t> png = encoded(photo(500, 700), "PNG");
    fw::test::put_file(img, "::/Beach Photo.jpg", std::string(jpeg.begin(), jpeg.end()));
    fw::test::put_file(img, "::/Family Scan.png", std::string(png.begin(), png.end()));
    fw::test::put_file(img, "::/Shopping list.txt", numbered_lines(5));
    fw::test::mtools("mdel -i " + fw::test::sh_quote(img.string()) +
                     " '::/Beach Photo.jpg' '::/Family Scan.png' '::/Shopping list.txt'");
    fw::test::FatScanRun scan;
    fw::test::scan_image(scan, img, "FAT");
    ASSERT_EQ(scan.result, 1) << scan.host.all();

    PreviewPane pane;
    pane.resize(400, 200);
    pane.show();
    auto show = [&](const std::string& name) {
        const fw::FoundFile* file = nullptr;
        for (const fw::FoundFile& f : scan.app.found.files)
            if (f.name == name)
                file = &f;
        EXPECT_TRUE(file) << name;
        if (!file)
            return false;
        QSignalSpy shown(&pane, &PreviewPane::shown);
        pane.load(fw::make_preview_read(scan.app.found, *file), QString::fromStdString(name), not_available);
        return shown.wait(10000);
    };
    for (auto [name, original] : {std::pair{"Beach Photo.jpg", &jpeg}, std::pair{"Family Scan.png", &png}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(show(name));
        ASSERT_EQ(pane.showing(), PreviewContent::Kind::image);
        QImage expected = QImage::fromData(QByteArray(reinterpret_cast<const char*>(original->data()),
                                                      static_cast<qsizetype>(original->size())));
        EXPECT_TRUE(pane.image().convertToFormat(QImage::Format_RGB32) ==
                    expected.convertToFormat(QImage::Format_RGB32));
    }
    ASSERT_TRUE(show("Shopping list.txt"));
    ASSERT_EQ(pane.showing(), PreviewContent::Kind::text);
    EXPECT_EQ(pane.shown_text().split('\n').size(), 5);
    EXPECT_TRUE(pane.shown_text().startsWith("line 1 of the notes\nline 2"));
}

} // namespace
