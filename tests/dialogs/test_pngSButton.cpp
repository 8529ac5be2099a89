// The glyph button: image count and state order, the image each state shows, layout, picture
// transparency, the checker face, clicks and radio groups.
#include "pngSButton.h"

#include "Bitmap32.h"
#include "Streams.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QColor Red(255, 0, 0), Green(0, 255, 0), Blue(0, 0, 255), Yellow(255, 255, 0);

// N images of Size x Size side by side, each one solid colour.
QImage Strip(const std::vector<QColor>& colors, int size = 10) {
    QImage img(size * int(colors.size()), size, QImage::Format_ARGB32);
    for (size_t i = 0; i < colors.size(); ++i)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                img.setPixelColor(int(i) * size + x, y, colors[i]);
    return img;
}

// Fixture giving each test a freshly shown host window; buttons from Make are its children and go
// away with it when Host is reset.
class ButtonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Host = std::make_unique<QWidget>();
        Host->resize(300, 120);
        Host->show();
        // Grabs only reflect painting once the window is exposed, so SetUp waits up to 30 seconds,
        // and a failed ASSERT here stops the test before its body runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Host.get(), 30000));
    }
    TPngSButton* Make(QWidget* parent = nullptr, int groupIndex = 0) {
        auto* b = new TPngSButton(parent ? parent : Host.get());
        // Places buttons along the host in 30-pixel steps by how many children the host already
        // has, wrapping at 270; with four children the next lands at x = 120, whatever its actual
        // parent.
        b->move(int(Host->children().size()) * 30 % 270, 10);
        // The index is set before show. Index 0 behaves as ungrouped in these tests: a click never
        // latches it.
        b->SetGroupIndex(groupIndex);
        b->show();
        return b;
    }
    static QColor PixelAt(TPngSButton* b, int x, int y) {
        // grab renders the widget through its paint code, so the colour read is what is drawn on
        // screen, not the stored glyph.
        return b->grab().toImage().pixelColor(x, y);
    }
    // Every mouse helper and most PixelAt calls use (12, 12), so the point clicked is the point
    // sampled.
    static void Click(TPngSButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(12, 12)); }
    static void Enter(TPngSButton* b) {
        // Sends a synthetic enter event straight to the button so hover state changes without
        // moving the real cursor; tests end hover with CMMouseLeave.
        QEnterEvent e(QPointF(12, 12), QPointF(12, 12), QPointF(12, 12));
        QApplication::sendEvent(b, &e);
    }

    std::unique_ptr<QWidget> Host;
};

} // namespace

TEST_F(ButtonTest, NumGlyphsFollowsTheStripProportion) {
    struct TCase {
        int W, H, NumGlyphs;
    };
    // The count is width / height rounded with halves going to the even number; a result above
    // four, or zero, reads back as 1.
    const TCase cases[] = {
        {60, 50, 1},  // 1.2
        {50, 20, 2},  // 2.5 goes to the even 2
        {96, 24, 4},  // four 24 x 24
        {84, 24, 4},  // 3.5 goes to the even 4
        {108, 24, 4}, // 4.5 goes to the even 4
        {120, 24, 1}, // 5 is more than four images
        {70, 20, 4},  // 3.5
        {5, 24, 1},   // rounds to 0
    };
    for (const TCase& c : cases) {
        TPngSButton b;
        b.SetGlyph(QImage(c.W, c.H, QImage::Format_ARGB32));
        EXPECT_EQ(b.NumGlyphs(), c.NumGlyphs) << c.W << "x" << c.H;
    }
    TPngSButton b;
    b.SetGlyph(QImage(50, 20, QImage::Format_ARGB32));
    // An empty image leaves the previous glyph in place, so the width is still 50.
    b.SetGlyph(QImage()); // no picture: ignored
    EXPECT_EQ(b.Glyph().width(), 50);
    b.SetNumGlyphs(0);
    EXPECT_EQ(b.NumGlyphs(), 1);
}

TEST_F(ButtonTest, GlyphOrderIsCutToTheImageCountAndFilledWithDefaults) {
    TPngSButton fresh;
    EXPECT_EQ(fresh.GlyphOrder(), "1111"); // "1234" applied with one image
    struct TCase {
        int NumGlyphs;
        std::string Set, Read;
    };
    const TCase cases[] = {
        {2, "1121", "1121"}, // cut to "11"; the disabled state defaults to image 2
        {2, "1021", "1021"}, // cut to "10": no image while down
        {4, "1234", "1234"}, {3, "", "1331"},  {4, "1x3", "1334"},
        {1, "9", "9111"},    {2, "2", "2221"}, {4, "4321", "4321"},
    };
    for (const TCase& c : cases) {
        TPngSButton b;
        b.SetNumGlyphs(c.NumGlyphs);
        // The order holds one digit per state: up, down, disabled, hover. The string is cut to the
        // image count and the rest filled with defaults. With 2 images, "2" keeps "2", fills down
        // 2, disabled 2 and hover 1, giving "2221". A digit above the count, such as "9" with one
        // image, is kept.
        b.SetGlyphOrder(c.Set);
        EXPECT_EQ(b.GlyphOrder(), c.Read) << c.NumGlyphs << " " << c.Set;
    }
    // A new image count applies the current order again.
    TPngSButton b;
    b.SetNumGlyphs(2);
    b.SetGlyphOrder("1121");
    b.SetNumGlyphs(1);
    EXPECT_EQ(b.GlyphOrder(), "1111");
    // Going back to two images restores "1121", so the order as set, not the cut one, is what is
    // stored and applied again.
    b.SetNumGlyphs(2);
    EXPECT_EQ(b.GlyphOrder(), "1121");
}

TEST_F(ButtonTest, EachStateShowsItsImage) {
    TPngSButton* b = Make();
    b->SetGlyph(Strip({Red, Green, Blue, Yellow}));
    // Everything below depends on the strip being read as four images, so the test stops here if
    // it is not.
    ASSERT_EQ(b->NumGlyphs(), 4);
    // Until the order is set again every state shows image 1.
    EXPECT_EQ(PixelAt(b, 12, 12), Red);
    Enter(b);
    EXPECT_EQ(PixelAt(b, 12, 12), Red);
    b->CMMouseLeave();

    // With "1234", Red is up, Green down, Blue disabled and Yellow hover, matching the state order
    // of the string.
    b->SetGlyphOrder("1234");
    EXPECT_EQ(PixelAt(b, 12, 12), Red);
    Enter(b);
    EXPECT_EQ(PixelAt(b, 12, 12), Yellow);
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(12, 12));
    // Pressed while hovered shows image 2, so down takes precedence over hover. Releasing with the
    // cursor still inside goes back to the hover image.
    EXPECT_EQ(PixelAt(b, 12, 12), Green);
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(PixelAt(b, 12, 12), Yellow);
    b->SetEnabled(false);
    // Disabled shows image 3 even though the hover state was never left.
    EXPECT_EQ(PixelAt(b, 12, 12), Blue);
    b->SetEnabled(true);
    b->CMMouseLeave();
    EXPECT_EQ(PixelAt(b, 12, 12), Red);

    // "1021" with two images: nothing is drawn while down.
    TPngSButton* two = Make();
    two->SetGlyph(Strip({Red, Green}));
    two->SetGlyphOrder("1021");
    QTest::mousePress(two, Qt::LeftButton, {}, QPoint(12, 12));
    // With 0 for the down state no glyph is drawn, so the sample is background: neither strip
    // colour.
    const QColor down = PixelAt(two, 12, 12);
    EXPECT_NE(down, Red);
    EXPECT_NE(down, Green);
    QTest::mouseRelease(two, Qt::LeftButton, {}, QPoint(12, 12));
    two->SetEnabled(false);
    // Disabled still maps to image 2 in "1021".
    EXPECT_EQ(PixelAt(two, 12, 12), Green);
}

TEST_F(ButtonTest, GlyphAndCaptionArePlacedByLayoutMarginAndSpacing) {
    struct TCase {
        TButtonLayout Layout;
        int Margin, Spacing;
        std::string Caption;
    };
    const TCase cases[] = {
        {blGlyphLeft, -1, 0, "Ab"},  {blGlyphLeft, -1, -1, "Ab"}, {blGlyphRight, 3, 0, "Ab"},
        {blGlyphRight, 3, -1, "Ab"}, {blGlyphTop, -1, -1, ""},    {blGlyphBottom, 2, 4, "Ab"},
        {blGlyphLeft, 5, 4, ""},     {blGlyphTop, -1, 0, "Ab"},
    };
    for (const TCase& c : cases) {
        TPngSButton* b = Make();
        b->SetFlat(true);
        b->resize(100, 40);
        b->SetGlyph(Strip({Red}));
        b->SetLayout(c.Layout);
        b->SetMargin(c.Margin);
        b->SetSpacing(c.Spacing);
        b->SetCaption(c.Caption);
        // The expected glyph origin is rebuilt from the caption's font metrics. Flat buttons are
        // used, so no frame offset is added.
        const QFontMetrics fm(b->font());
        const int tx =
            c.Caption.empty() ? 0 : fm.horizontalAdvance(QString::fromStdString(c.Caption));
        const int ty = c.Caption.empty() ? 0 : fm.height();
        const bool horizontal = c.Layout == blGlyphLeft || c.Layout == blGlyphRight;
        const int cAlong = horizontal ? 100 : 40, t = horizontal ? tx : ty;
        // With an empty caption, spacing counts as 0.
        int m = c.Margin, s = c.Caption.empty() ? 0 : c.Spacing;
        if (m == -1 && s == -1) {
            // Both automatic: margin, gap and the space after the text are equal. For blGlyphLeft
            // on a 100-wide button with a 12-pixel caption, m = (100 - 10 - 12) / 3 = 26.
            m = (cAlong - 10 - t) / 3;
        } else if (m == -1) {
            // Margin only automatic: the glyph, spacing and text block is centred, rounding up,
            // e.g. (100 - (10 + 0 + 12) + 1) / 2 = 39.
            m = (cAlong - (10 + s + t) + 1) / 2;
        }
        // Right and bottom layouts measure the margin from the far edge: cAlong - m - 10.
        const int along = c.Layout == blGlyphLeft || c.Layout == blGlyphTop ? m : cAlong - m - 10;
        // Across the layout the 10-pixel glyph is centred, rounding up: (40 - 10 + 1) / 2 = 15.
        const int across = ((horizontal ? 40 : 100) - 10 + 1) / 2;
        const int x = horizontal ? along : across, y = horizontal ? across : along;
        const QImage shot = b->grab().toImage();
        // The glyph's two opposite corners must be red and the pixels diagonally outside them must
        // not be, pinning it to exactly 10 x 10 at (x, y).
        EXPECT_EQ(shot.pixelColor(x, y), Red) << c.Layout << " " << c.Margin << " " << c.Spacing;
        EXPECT_EQ(shot.pixelColor(x + 9, y + 9), Red) << c.Layout << " " << c.Margin;
        EXPECT_NE(shot.pixelColor(x - 1, y - 1), Red) << c.Layout << " " << c.Margin;
        EXPECT_NE(shot.pixelColor(x + 10, y + 10), Red) << c.Layout << " " << c.Margin;
        // Deleted each round so the host holds only one test button at a time.
        delete b;
    }
}

TEST_F(ButtonTest, ABitmapBecomesTransparentByItsCornerAPngKeepsItsAlpha) {
    TBitmap32 bmp(12, 12, Color32(255, 0, 255));
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x)
            bmp.SetPixel(x, y, Color32(255, 0, 0));
    TPngSButton* b = Make();
    b->SetTransparent(false);
    b->SetColor(Qt::white);
    b->SetGlyph(bmp);
    // A bitmap is made transparent by its corner colour (255, 0, 255), while the red centre stays
    // opaque.
    EXPECT_EQ(qAlpha(b->Glyph().pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(b->Glyph().pixel(5, 5)), 255);
    // Raised: the glyph starts at 1 + (22 - 12 + 1) div 2 = 6.
    EXPECT_EQ(PixelAt(b, 6, 6), QColor(Qt::white));
    EXPECT_EQ(PixelAt(b, 11, 11), Red);

    QImage png(20, 10, QImage::Format_ARGB32);
    png.fill(QColor(10, 20, 30, 128));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(png.save(&buffer, "PNG"));
    TMemoryStream stream;
    stream.WriteBuffer(data.constData(), data.size());
    stream.SetPosition(0);
    // A PNG keeps its own alpha (128 here) rather than being keyed by its corner, and its 2:1
    // proportion gives two images.
    ASSERT_TRUE(b->LoadGlyph(stream));
    EXPECT_EQ(b->NumGlyphs(), 2);
    EXPECT_EQ(b->Glyph().pixelColor(3, 3), QColor(10, 20, 30, 128));

    TMemoryStream junk;
    junk.WriteBuffer("\x89PNG not really", 15);
    junk.SetPosition(0);
    // Data that only begins like a PNG, and an empty stream, both make LoadGlyph return false and
    // leave the 20-wide glyph in place.
    EXPECT_FALSE(b->LoadGlyph(junk));
    TMemoryStream empty;
    EXPECT_FALSE(b->LoadGlyph(empty));
    EXPECT_EQ(b->Glyph().width(), 20);
}

TEST_F(ButtonTest, ALatchedButtonShowsTheCheckerPattern) {
    const QColor c1(200, 0, 0), c2(0, 0, 200);
    TPngSButton* b = Make(nullptr, 7);
    b->SetDownColor1(c1);
    b->SetDownColor2(c2);
    // A latched button paints the face as a one-pixel checker of the two down colours.
    b->SetDown(true);
    ASSERT_TRUE(b->Down());
    // Raised and pressed: the face starts at (2, 2).
    QImage shot = b->grab().toImage();
    // The colour follows the parity of x + y: even sums such as (2, 2) and (13, 13) give colour 2,
    // odd sums such as (3, 2) and (12, 13) give colour 1.
    EXPECT_EQ(shot.pixelColor(2, 2), c2);
    EXPECT_EQ(shot.pixelColor(3, 2), c1);
    EXPECT_EQ(shot.pixelColor(12, 13), c1);
    EXPECT_EQ(shot.pixelColor(13, 13), c2);
    // A pattern once made keeps its colours.
    b->SetDownColor1(Green);
    EXPECT_EQ(PixelAt(b, 3, 2), c1);
    b->SetFilledDown(false);
    // Turning filled-down off stops drawing the pattern, so the old colour goes.
    EXPECT_NE(PixelAt(b, 3, 2), c1);
}

TEST_F(ButtonTest, AClickIsOnePressAndReleaseOnAnEnabledButton) {
    TPngSButton* b = Make();
    QSignalSpy spy(b, &TPngSButton::OnClick);
    Click(b);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(b->Down()); // a push button pops up again

    QTest::mouseClick(b, Qt::RightButton, {}, QPoint(12, 12));
    // Only the left button clicks.
    EXPECT_EQ(spy.count(), 1);

    b->SetEnabled(false);
    Click(b);
    b->Click();
    // A disabled button ignores both a mouse click and a programmatic Click; once enabled again,
    // Click emits OnClick.
    EXPECT_EQ(spy.count(), 1);
    b->SetEnabled(true);
    b->Click();
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(ButtonTest, ReleasingAfterLeavingTheButtonNeitherClicksNorLatches) {
    for (int group : {0, 33}) {
        TPngSButton* b = Make(nullptr, group);
        QSignalSpy spy(b, &TPngSButton::OnClick);
        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(12, 12));
        // Release happens at a point off the button. For both ungrouped and grouped buttons this
        // gives no click and no latch.
        QTest::mouseMove(b, QPoint(12, 80));
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(12, 80));
        EXPECT_EQ(spy.count(), 0) << group;
        EXPECT_FALSE(b->Down()) << group;
        // Back over it, a press and release clicks.
        QTest::mouseMove(b, QPoint(12, 12));
        Click(b);
        EXPECT_EQ(spy.count(), 1) << group;
        // Clicking again over the button latches it only when it is in a group.
        EXPECT_EQ(b->Down(), group != 0) << group;
    }
}

TEST_F(ButtonTest, AGroupKeepsOneButtonDown) {
    QWidget other(Host.get());
    other.setGeometry(0, 60, 300, 60);
    other.show();
    TPngSButton* a = Make(nullptr, 33);
    TPngSButton* b = Make(nullptr, 33);
    TPngSButton* c = Make(nullptr, 33);
    TPngSButton* stranger = Make(nullptr, 34);
    // Grouping depends on both group index and parent: the index-34 button and the index-33 button
    // under another widget are never released by this group.
    TPngSButton* elsewhere = Make(&other, 33);
    stranger->SetDown(true);
    elsewhere->SetDown(true);

    Click(a);
    EXPECT_TRUE(a->Down());
    Click(b);
    EXPECT_FALSE(a->Down());
    EXPECT_TRUE(b->Down());
    Click(b); // without AllowAllUp it stays down
    EXPECT_TRUE(b->Down());
    // Setting Down in code releases the group's other buttons just as a click does.
    c->SetDown(true); // in code, too
    EXPECT_FALSE(b->Down());
    EXPECT_TRUE(c->Down());
    EXPECT_TRUE(stranger->Down());
    EXPECT_TRUE(elsewhere->Down());

    c->SetGroupIndex(0);
    // Leaving the group with index 0 releases the button.
    EXPECT_FALSE(c->Down());
}

TEST_F(ButtonTest, AllowAllUpMakesAToggleAndSpreadsThroughTheGroup) {
    TPngSButton* toggle = Make(nullptr, 5);
    toggle->SetAllowAllUp(true);
    // A lone button in a group with AllowAllUp acts as a toggle.
    Click(toggle);
    EXPECT_TRUE(toggle->Down());
    Click(toggle);
    EXPECT_FALSE(toggle->Down());

    TPngSButton* a = Make(nullptr, 9);
    TPngSButton* b = Make(nullptr, 9);
    a->SetAllowAllUp(true);
    Click(a);
    // By the time a is clicked, b in the same group reports AllowAllUp too, so clicking b down and
    // then up leaves the whole group up.
    EXPECT_TRUE(b->AllowAllUp());
    Click(b);
    Click(b);
    EXPECT_FALSE(a->Down());
    EXPECT_FALSE(b->Down());
}

TEST_F(ButtonTest, DownOnAnUngroupedButtonLastsUntilTheNextRelease) {
    TPngSButton* b = Make();
    b->SetDown(true);
    EXPECT_TRUE(b->Down());
    // Ungrouped, a Down set in code lasts only until the next click releases it.
    Click(b);
    EXPECT_FALSE(b->Down());
}
