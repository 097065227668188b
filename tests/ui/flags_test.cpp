// The flags of the language buttons: every language has one compiled in, it
// draws a picture of more than one colour at the button's size and at other
// sizes, and a code of no language gives no icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <set>

#include "model/lang_text.h"
#include "ui/flags.h"

namespace {

int argc = 1;
char arg0[] = "flags_test";
char* argv[] = {arg0, nullptr};

QApplication& app()
{
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// The distinct opaque colours of a picture, and whether every pixel is opaque.
struct Colours {
    std::set<QRgb> opaque;
    bool all_opaque = true;
};

Colours colours_of(const QPixmap& pm)
{
    Colours c;
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            if (qAlpha(px) == 255)
                c.opaque.insert(px);
            else
                c.all_opaque = false;
        }
    return c;
}

TEST(Flags, EveryLanguageHasAFlagThatFillsItsButton)
{
    app();
    ASSERT_EQ(fw::languages().size(), 27u);
    for (const fw::LanguageInfo& lang : fw::languages()) {
        SCOPED_TRACE(lang.code);
        const QIcon icon = fw::ui::flag_icon(lang.code);
        ASSERT_FALSE(icon.isNull());
        const QPixmap pm = icon.pixmap(QSize(26, 18));
        ASSERT_EQ(pm.size(), QSize(26, 18));
        const Colours c = colours_of(pm);
        // Every flag here has at least two colours; one colour means the
        // drawing did not load or drew a blank.
        EXPECT_GE(c.opaque.size(), 2u);
        // A 3:2 flag fills the 26 x 18 button edge to edge.
        EXPECT_TRUE(c.all_opaque);
    }
}

TEST(Flags, DrawnAfreshAtEachSizeNotScaledFromOneBitmap)
{
    app();
    const QIcon icon = fw::ui::flag_icon("ja");
    ASSERT_FALSE(icon.isNull());
    // Large: the disc of Japan's flag is a circle drawn at this size, so its
    // edge is smooth: a row through the middle holds only white, red and a
    // narrow band of blends at each edge.
    const QPixmap big = icon.pixmap(QSize(300, 200));
    ASSERT_EQ(big.size(), QSize(300, 200));
    const QImage img = big.toImage();
    EXPECT_EQ(img.pixelColor(150, 100).red(), 0xBC);
    EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::white));
    int blends = 0;
    for (int x = 0; x < 300; ++x) {
        const QColor px = img.pixelColor(x, 100);
        if (px != QColor(Qt::white) && px != QColor(0xBC, 0x00, 0x2D))
            ++blends;
    }
    EXPECT_LE(blends, 4);
    // A square keeps the flag's shape, centred, with clear rows above and below.
    const QPixmap square = icon.pixmap(QSize(60, 60));
    ASSERT_FALSE(square.isNull());
    const QImage sq = square.toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(sq.width(), 60);
    ASSERT_EQ(sq.height(), 40);
}

TEST(Flags, ADisabledFlagIsDrawnFaded)
{
    app();
    const QIcon icon = fw::ui::flag_icon("de");
    const QImage normal = icon.pixmap(QSize(26, 18)).toImage();
    const QImage disabled = icon.pixmap(QSize(26, 18), QIcon::Disabled).toImage();
    ASSERT_EQ(disabled.size(), normal.size());
    EXPECT_EQ(qAlpha(normal.pixel(13, 2)), 255);
    EXPECT_LT(qAlpha(disabled.pixel(13, 2)), 255);
}

TEST(Flags, CodesOfNoLanguageGiveNoIcon)
{
    app();
    for (const char* code : {"", "xx", "EN", "en.svg", "../flags/en", "zh", "zh_cn"}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(fw::ui::flag_icon(code).isNull());
    }
}

} // namespace
