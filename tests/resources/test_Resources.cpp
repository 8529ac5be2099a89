#include "Resources.h"
#include "SysUtils.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include <string>

namespace {

bool IsPng(const QByteArray& d) {
    return d.startsWith("\x89PNG\r\n\x1a\n");
}
bool IsJpeg(const QByteArray& d) {
    return d.startsWith("\xFF\xD8\xFF");
}

// The glyph button's rule: the picture's width divided by its height, rounded halves to even,
// is the number of images when it is 4 or less.
int NumGlyphsOf(const QImage& image) {
    if (image.height() == 0) return 1;
    int64_t n = Round(double(image.width()) / image.height());
    return n >= 1 && n <= 4 ? int(n) : 1;
}

QImage Decode(const QByteArray& data, const char* format) {
    QImage image;
    image.loadFromData(data, format);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Share of the pixels of a rectangle that are fully see-through, and whether any is solid.
struct TCover {
    double Clear = 0;
    bool Solid = false;
};
TCover CoverOf(const QImage& image, const QRect& r) {
    int clear = 0;
    TCover c;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            int a = qAlpha(image.pixel(x, y));
            if (a == 0) ++clear;
            if (a == 255) c.Solid = true;
        }
    c.Clear = double(clear) / (r.width() * r.height());
    return c;
}

// Every glyph of the main window with its image count and the largest state image its place
// in the layout takes (width and height of the button's room).
const struct TGlyphCase {
    const char* Name;
    int Count;
    int MaxWidth;
    int MaxHeight;
} GlyphCases[] = {
    // Start screen: Next above the footer, the two footer buttons inside the 50-pixel band.
    {"BTN_NEXT", 1, 64, 60},
    {"BTN_CONF", 1, 48, 44},
    {"BTN_ADDIN", 1, 48, 44},
    // Work screen, left panel (198 wide, three buttons a row).
    {"BTN_NEWTALE", 1, 64, 48},
    {"BTN_OPENTALE", 1, 64, 48},
    {"BTN_SAVETALE", 1, 64, 48},
    {"BTN_WORDLIST", 2, 64, 48},
    {"BTN_MONOPRINT", 2, 64, 48},
    {"BTN_COLORPRINT", 2, 64, 48},
    {"BTN_DELPAGE", 1, 64, 48},
    {"BTN_NEWPAGE", 1, 64, 48},
    // Back: also sized, standing in the 45-pixel content header.
    {"BTN_BACK", 1, 64, 43},
    // Tool column: 64 wide, buttons down to 45 high, pressed look 1 pixel in.
    {"BTN_POINT", 1, 60, 43},
    {"BTN_TOFRONT", 1, 60, 43},
    {"BTN_TOBACK", 1, 60, 43},
    {"BTN_ZOOMIN", 1, 60, 43},
    {"BTN_ZOOMOUT", 1, 60, 43},
    {"BTN_MIRROR", 1, 60, 43},
    {"BTN_FLIP", 1, 60, 43},
    {"BTN_ROTATE", 1, 60, 43},
    {"BTN_ERASE", 1, 60, 43},
    {"BTN_MIC", 2, 60, 43},
    {"BTN_WEB", 2, 60, 43},
    {"BTN_HELP", 1, 60, 43},
    // "Save options" is sized by its glyph and then set to 190 x 33.
    {"BTN_SAVETBL", 2, 64, 31},
    // Content header (45 high) and the managers' button column.
    {"BTN_ADDINLANG", 1, 60, 43},
    {"BTN_ADDINBACK", 1, 60, 43},
    {"BTN_ADDINFIG", 1, 60, 43},
    {"BTN_ADDINTOPIC", 1, 60, 43},
    {"BTN_ADD", 1, 48, 40},
    {"BTN_DEL", 1, 48, 40},
    {"BTN_SETFLAG", 1, 48, 40},
    {"BTN_EDIT", 1, 48, 40},
    // Image editor: tool column 37 wide, footer, OK and cancel in the 50-wide right panel.
    {"BTN_HAND", 1, 33, 33},
    {"BTN_MAGIC", 1, 33, 33},
    {"BTN_PEN", 1, 33, 33},
    {"BTN_BRUSH", 1, 33, 33},
    {"BTN_RESET", 1, 33, 33},
    {"BTN_1_1", 1, 33, 33},
    {"BTN_FIT", 1, 33, 33},
    {"BTN_OK1", 1, 46, 46},
    {"BTN_CANCEL1", 1, 46, 46},
};

TEST(Resources, EveryGlyphIsAStripOfItsStatesThatFitsItsButton) {
    for (const auto& c : GlyphCases) {
        SCOPED_TRACE(c.Name);
        QByteArray data = ResourceData(c.Name);
        ASSERT_TRUE(IsPng(data));
        QImage image = Decode(data, "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(image.width(), c.Count * image.height());
        EXPECT_EQ(NumGlyphsOf(image), c.Count);
        const int w = image.height(); // square state images
        EXPECT_LE(w, c.MaxWidth);
        EXPECT_LE(image.height(), c.MaxHeight);
        EXPECT_GE(image.height(), 24) << "too small to read";
        // Each state image: see-through around the drawing (the button face shows), solid
        // inside, and drawn within its own cell.
        for (int i = 0; i < c.Count; ++i) {
            QRect cell(i * w, 0, w, image.height());
            QRect edge(cell.left(), 0, w, 1);
            EXPECT_GT(CoverOf(image, cell).Clear, 0.15) << "state " << i + 1;
            EXPECT_GT(CoverOf(image, edge).Clear, 0.3) << "state " << i + 1;
            EXPECT_TRUE(CoverOf(image, cell.adjusted(w / 4, w / 4, -w / 4, -w / 4)).Clear < 0.9)
                << "state " << i + 1 << " is empty in the middle";
        }
        EXPECT_TRUE(CoverOf(image, QRect(0, 0, w, image.height())).Solid);
        if (c.Count == 2) {
            // The second image is the unavailable look: the same drawing, never solid, so a
            // disabled button reads as such.
            QImage first = image.copy(0, 0, w, w), second = image.copy(w, 0, w, w);
            EXPECT_NE(first, second);
            EXPECT_FALSE(CoverOf(image, QRect(w, 0, w, w)).Solid);
        }
    }
}

TEST(Resources, SkinPicturesHaveTheirFormats) {
    const struct {
        const char* Name;
        bool Jpeg;
    } cases[] = {
        {"PIC_SPLASH", true}, {"PIC_NOLIST", true}, {"PIC_HEADER", false}, {"PIC_FOOTER", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray data = ResourceData(c.Name);
        EXPECT_EQ(IsJpeg(data), c.Jpeg);
        EXPECT_EQ(IsPng(data), !c.Jpeg);
        QImage image = Decode(data, c.Jpeg ? "JPG" : "PNG");
        ASSERT_FALSE(image.isNull());
        if (!c.Jpeg) {
            // Drawn over the header and footer bands: see-through around the letters.
            EXPECT_TRUE(image.hasAlphaChannel());
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
            EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
            EXPECT_TRUE(CoverOf(image, image.rect()).Solid);
        }
    }
}

TEST(Resources, SkinPicturesFitTheStartScreen) {
    QImage splash = Decode(ResourceData("PIC_SPLASH"), "JPG");
    QImage header = Decode(ResourceData("PIC_HEADER"), "PNG");
    QImage footer = Decode(ResourceData("PIC_FOOTER"), "PNG");
    QImage headerBand = Decode(FormPictureData("TFormTale", "imgHeader"), "PNG");
    QImage footerBand = Decode(FormPictureData("TFormTale", "imgFooter"), "PNG");
    ASSERT_FALSE(headerBand.isNull());
    ASSERT_FALSE(footerBand.isNull());
    // The window's smallest size (splash + 180 wide; bands, splash and 40 pixels high) must
    // fit an 800 x 600 screen with its frame and task bar.
    EXPECT_LE(splash.width() + 180, 790);
    EXPECT_LE(headerBand.height() + 20 + splash.height() + 20 + footerBand.height(), 560);
    // The title picture stands at (15, 20) inside the header band; the footer picture at
    // (15, H - 35) ends inside the window.
    EXPECT_LE(20 + header.height(), headerBand.height());
    EXPECT_LE(footer.height(), 35);
    // The language list takes the band's colour three rows from its bottom and the screen's
    // body the bottom row: both are the window colour, red 210, green 203, blue 180.
    EXPECT_EQ(headerBand.pixel(0, headerBand.height() - 3), qRgb(210, 203, 180));
    EXPECT_EQ(headerBand.pixel(0, headerBand.height() - 1), qRgb(210, 203, 180));
    // The footer buttons sit inside the footer band.
    EXPECT_LE(Decode(ResourceData("BTN_CONF"), "PNG").height() + 3, footerBand.height());
}

const char* const CursorNames[] = {
    "CURSOR_DEF",    "CURSOR_POINT",   "CURSOR_WAIT",   "CURSOR_TOFRONT", "CURSOR_TOBACK",
    "CURSOR_ZOOMIN", "CURSOR_ZOOMOUT", "CURSOR_MIRROR", "CURSOR_FLIP",    "CURSOR_ROT",
    "CURSOR_ERASE",  "CURSOR_HOLD",    "CURSOR_MIC",    "CURSOR_SPK"};

TEST(Resources, CursorsAre32SquareWithTheHotSpotOnTheDrawing) {
    for (const char* name : CursorNames) {
        SCOPED_TRACE(name);
        QByteArray data = ResourceData(name);
        ASSERT_TRUE(IsPng(data));
        QImage image = Decode(data, "PNG");
        ASSERT_EQ(image.size(), QSize(32, 32));
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_GT(CoverOf(image, image.rect()).Clear, 0.25);
        std::optional<QCursor> cursor = LoadCursorResource(name);
        ASSERT_TRUE(cursor.has_value());
        QPoint hot = cursor->hotSpot();
        EXPECT_TRUE(QRect(0, 0, 32, 32).contains(hot)) << hot.x() << "," << hot.y();
        EXPECT_EQ(cursor->pixmap().size(), QSize(32, 32));
        EXPECT_EQ(cursor->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                  image.convertToFormat(QImage::Format_ARGB32));
        // The point that acts is on the drawing, not on the see-through around it.
        bool onDrawing = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                QPoint p = hot + QPoint(dx, dy);
                if (image.rect().contains(p) && qAlpha(image.pixel(p)) > 0) onDrawing = true;
            }
        EXPECT_TRUE(onDrawing) << hot.x() << "," << hot.y();
    }
}

TEST(Resources, FormPicturesHaveTheirSizes) {
    const struct {
        const char* Form;
        const char* Control;
        int Width;
        int Height;
    } cases[] = {
        {"TFormTale", "ImgSpeaker", 39, 35},  {"TFormTale", "ImgSoundPlace", 39, 35},
        {"TFormTale", "ImageHand", 29, 29},   {"TFormTale", "ImagePen", 29, 29},
        {"TFormTale", "ImageBrush", 29, 29},  {"TFormTale", "btnPrevPage", 64, 32},
        {"TFormTale", "btnNextPage", 64, 32}, {"TFormSound", "btnRecord", 80, 40},
        {"TFormSound", "btnOpen", 80, 40},    {"TFormSound", "btnPlay", 80, 40},
        {"TFormSound", "btnAccept", 80, 40},  {"TFormSound", "btnDelete", 80, 40},
        {"TFormSound", "imgVolume", 24, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Form) + "." + c.Control);
        QImage image = Decode(FormPictureData(c.Form, c.Control), "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(c.Width, c.Height));
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
    // The pen and brush pictures are drawn with their lower left corner on the mouse, so that
    // is where their tip is.
    for (const char* control : {"ImagePen", "ImageBrush"}) {
        QImage image = Decode(FormPictureData("TFormTale", control), "PNG");
        EXPECT_GT(qAlpha(image.pixel(1, 27)), 0) << control;
        EXPECT_EQ(qAlpha(image.pixel(28, 0)), 0) << control;
    }
}

TEST(Resources, UnknownOrMalformedNamesGiveNothing) {
    for (const char* name : {"", "BTN_NOSUCH", "btn_next", "../skin/BTN_NEXT", "skin/BTN_NEXT",
                             "BTN_NEXT.png", ":/skin/BTN_NEXT.png", "hotspots"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ResourceData(name).isEmpty());
        EXPECT_FALSE(LoadCursorResource(name).has_value());
    }
    // A glyph is no cursor, and the cursor table has no entry for it.
    EXPECT_FALSE(LoadCursorResource("BTN_POINT").has_value());
    EXPECT_TRUE(FormPictureData("TFormTale", "nothing").isEmpty());
    EXPECT_TRUE(FormPictureData("..", "imgHeader").isEmpty());
    EXPECT_TRUE(FormPictureData("TFormTale/..", "imgHeader").isEmpty());
}

} // namespace
