#include "Image32.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TBitmap32 Solid(int w, int h, TColor32 c) {
    return TBitmap32(w, h, c);
}

TBitmapLayer* AddLayer(TImage32& img, int tag, TFloatRect loc, const TBitmap32& bmp) {
    TBitmapLayer* l = img.Layers.Add();
    l->Bitmap() = bmp;
    l->SetLocation(loc);
    l->SetTag(tag);
    l->SetScaled(true);
    l->SetDrawMode(dmBlend);
    l->SetAlphaHit(true);
    l->SetMouseEvents(true);
    return l;
}

TBitmapLayer* ByTag(TImage32& img, int tag) {
    for (int i = 0; i < img.Layers.Count(); ++i)
        if (img.Layers[i]->Tag() == tag) return img.Layers[i];
    return nullptr;
}

std::string Tags(const TImage32& img) {
    std::string s;
    for (int i = 0; i < img.Layers.Count(); ++i) {
        if (img.Layers[i]->Index() != i) return "index mismatch at " + std::to_string(i);
        s += (i ? "," : "") + std::to_string(img.Layers[i]->Tag());
    }
    return s;
}

int TagOf(const TBitmapLayer* l) {
    return l ? l->Tag() : 0;
}

// The blend rule as the header states it.
TColor32 Over(TColor32 s, TColor32 d) {
    const uint32_t a = AlphaOf(s), b = AlphaOf(d);
    if (a == 0) return d;
    if (a == 255) return s;
    auto ch = [](TColor32 c, int i) { return (c >> (8 * i)) & 0xFF; };
    TColor32 r = 0;
    if (b == 255) {
        for (int i = 0; i < 3; ++i)
            r |= ((ch(s, i) * a + ch(d, i) * (255 - a) + 127) / 255) << 8 * i;
        return r | 0xFF000000;
    }
    const uint32_t wf = 255 * a, wb = b * (255 - a), t = wf + wb;
    for (int i = 0; i < 3; ++i)
        r |= ((ch(s, i) * wf + ch(d, i) * wb + t / 2) / t) << 8 * i;
    return r | ((t + 127) / 255) << 24;
}

TColor32 Pattern(int x, int y, uint8_t a) {
    return Color32(uint8_t(x * 7 + y), uint8_t(y * 3 + 11), uint8_t(x ^ y), a);
}

} // namespace

void PrintTo(const QPoint& p, std::ostream* os) {
    *os << p.x() << "," << p.y();
}

TEST(Image32, LayerOrderIndexAndRemoval) {
    TImage32 img;
    for (int tag = 1; tag <= 4; ++tag)
        AddLayer(img, tag, {0, 0, 10, 10}, Solid(10, 10, 0xFF000000));
    ASSERT_EQ(Tags(img), "1,2,3,4");
    struct Step {
        const char* what;
        std::function<void(TImage32&)> run;
        const char* tags;
    };
    const std::vector<Step> steps = {
        {"1 to front", [](TImage32& i) { ByTag(i, 1)->BringToFront(); }, "2,3,4,1"},
        {"4 to back", [](TImage32& i) { ByTag(i, 4)->SendToBack(); }, "4,2,3,1"},
        {"3 to index 1", [](TImage32& i) { ByTag(i, 3)->SetIndex(1); }, "4,3,2,1"},
        {"2 to index 2 (no move)", [](TImage32& i) { ByTag(i, 2)->SetIndex(2); }, "4,3,2,1"},
        {"4 beyond the top", [](TImage32& i) { ByTag(i, 4)->SetIndex(99); }, "3,2,1,4"},
        {"1 below the bottom", [](TImage32& i) { ByTag(i, 1)->SetIndex(-5); }, "1,3,2,4"},
        {"freeing 3", [](TImage32& i) { delete ByTag(i, 3); }, "1,2,4"},
        {"Delete(0)", [](TImage32& i) { i.Layers.Delete(0); }, "2,4"},
        {"new layer on top", [](TImage32& i) { i.Layers.Add()->SetTag(7); }, "2,4,7"},
        {"Clear", [](TImage32& i) { i.Layers.Clear(); }, ""},
    };
    for (const Step& s : steps) {
        s.run(img);
        EXPECT_EQ(Tags(img), s.tags) << s.what;
    }
    EXPECT_THROW(img.Layers.Delete(0), std::out_of_range);
}

TEST(Image32, HitTestByAlphaOrderAndScale) {
    TImage32 img;
    img.Bitmap().SetSize(640, 480, 0xFFFFFFFF);
    TBitmap32 holed = Solid(100, 100, 0xFFFF0000);
    for (int y = 40; y < 60; ++y)
        for (int x = 40; x < 60; ++x)
            holed.SetPixel(x, y, 0x00FF0000);
    AddLayer(img, 1, {100, 100, 200, 200}, holed);
    AddLayer(img, 2, {180, 180, 280, 280}, Solid(100, 100, 0x8000FF00));
    TBitmap32 column = Solid(50, 50, 0xFF0000FF); // shown 4 times larger
    for (int y = 0; y < 50; ++y)
        column.SetPixel(10, y, 0);
    AddLayer(img, 3, {300, 100, 500, 300}, column);
    AddLayer(img, 4, {0, 0, 20, 20}, Solid(20, 20, 0))->SetAlphaHit(false);
    AddLayer(img, 5, {400, 400, 450, 450}, Solid(50, 50, 0xFF000000))->SetVisible(false);
    AddLayer(img, 6, {500, 400, 550, 450}, Solid(50, 50, 0xFF000000))->SetMouseEvents(false);
    AddLayer(img, 7, {10.5f, 300, 20.5f, 310}, Solid(10, 10, 0xFF000000));

    struct Case {
        int x, y, tag;
    };
    const Case cases[] = {
        {100, 100, 1}, {139, 150, 1}, {150, 150, 0}, {159, 159, 0}, {160, 150, 1},
        {200, 150, 0}, {185, 185, 2}, {199, 199, 2}, {279, 279, 2}, {280, 280, 0},
        {339, 150, 3}, {340, 150, 0}, {343, 299, 0}, {344, 150, 3}, {499, 299, 3},
        {500, 150, 0}, {5, 5, 4},     {420, 420, 0}, {520, 420, 0}, {9, 305, 0},
        {10, 305, 7},  {19, 305, 7},  {20, 305, 0},  {-1, -1, 0},   {640, 480, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TagOf(img.Layers.HitTest(c.x, c.y)), c.tag) << c.x << "," << c.y;
}

namespace {

struct TMouseRecord {
    char kind; // d, m, u
    int button;
    TShiftState shift;
    int x, y, tag;
};

// A 640 x 480 page shown at scale 1.5, centred in a 1000 x 800 widget: the page covers widget
// pixels 20..979 and 40..759.
class Image32View : public ::testing::Test {
  protected:
    void SetUp() override {
        img.resize(1000, 800);
        img.SetColor(QColor(108, 104, 92));
        img.SetScaleMode(smScale);
        img.SetScale(1.5);
        img.SetBitmapAlign(baCenter);
        img.Bitmap().SetSize(640, 480, 0xFFFFFFFF);
        img.OnMouseDown = [this](TMouseButton b, TShiftState s, int x, int y, TBitmapLayer* l) {
            log.push_back({'d', int(b), s, x, y, TagOf(l)});
        };
        img.OnMouseMove = [this](TShiftState s, int x, int y, TBitmapLayer* l) {
            log.push_back({'m', -1, s, x, y, TagOf(l)});
        };
        img.OnMouseUp = [this](TMouseButton b, TShiftState s, int x, int y, TBitmapLayer* l) {
            log.push_back({'u', int(b), s, x, y, TagOf(l)});
        };
        img.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&img));
    }
    QImage Screen() { return img.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    TImage32 img;
    std::vector<TMouseRecord> log;
};

} // namespace

TEST_F(Image32View, ClicksReportPageCoordinatesAtTheEdgesAndOutside) {
    EXPECT_EQ(img.PageRect(), QRect(20, 40, 960, 720));
    struct Case {
        QPoint widget, page;
    };
    const Case cases[] = {
        {{20, 40}, {0, 0}},       {{21, 41}, {1, 1}},       {{23, 43}, {2, 2}},
        {{245, 265}, {150, 150}}, {{979, 759}, {639, 479}}, {{980, 760}, {640, 480}},
        {{19, 39}, {-1, -1}},     {{1, 1}, {-13, -26}},     {{999, 799}, {653, 506}},
    };
    for (const Case& c : cases) {
        log.clear();
        QTest::mouseClick(&img, Qt::LeftButton, Qt::NoModifier, c.widget);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(QPoint(log[0].x, log[0].y), c.page) << "press at " << c.widget.x();
        EXPECT_EQ(QPoint(log[1].x, log[1].y), c.page) << "release at " << c.widget.x();
        EXPECT_EQ(img.ControlToBitmap(QPointF(c.widget) + QPointF(0.7, 0.7)), c.page);
    }
}

TEST_F(Image32View, PressedLayerFollowsTheMouseUntilRelease) {
    AddLayer(img, 9, {100, 100, 200, 200}, Solid(100, 100, 0xFF000000));
    const QPoint onLayer(245, 265), off(900, 700);
    // Moves without a button come through the window system, which keeps the modifiers of
    // the last event, so they go first.
    QTest::mouseMove(&img, off);
    QTest::mouseMove(&img, onLayer);
    QTest::mousePress(&img, Qt::LeftButton, Qt::ShiftModifier, onLayer);
    QTest::mouseMove(&img, off);
    QTest::mouseRelease(&img, Qt::LeftButton, Qt::ShiftModifier, off);
    QTest::mouseClick(&img, Qt::RightButton, Qt::ControlModifier, off);
    QTest::mouseClick(&img, Qt::LeftButton, Qt::NoModifier, onLayer);
    QTest::mouseDClick(&img, Qt::LeftButton, Qt::NoModifier, onLayer);
    QTest::mouseRelease(&img, Qt::LeftButton, Qt::NoModifier, onLayer);

    std::vector<std::string> got;
    for (const TMouseRecord& r : log)
        got.push_back(std::string(1, r.kind) + std::to_string(r.button) + " " +
                      std::to_string(r.shift) + " " + std::to_string(r.x) + "," +
                      std::to_string(r.y) + " #" + std::to_string(r.tag));
    const std::vector<std::string> want = {
        "m-1 0 587,440 #0", // plain moves hit-test
        "m-1 0 150,150 #9",
        "d0 9 150,150 #9",  // left (bit 3) and Shift (bit 0), on the layer
        "m-1 8 587,440 #9", // dragged off it: still the pressed layer
        "u0 1 587,440 #9",  // released there: the layer that took the press
        "d1 20 587,440 #0", // right button (bit 4) with Ctrl (bit 2)
        "u1 4 587,440 #0",
        "d0 8 150,150 #9", // a double click is two presses, the second marked double
        "u0 0 150,150 #9",  "d0 72 150,150 #9", "u0 0 150,150 #9",
    };
    EXPECT_EQ(got, want);
}

TEST_F(Image32View, LayerFreedByTheHandlerIsNotReportedAgain) {
    AddLayer(img, 9, {100, 100, 200, 200}, Solid(100, 100, 0xFF000000));
    img.OnMouseDown = [](TMouseButton, TShiftState, int, int, TBitmapLayer* l) { delete l; };
    QTest::mousePress(&img, Qt::LeftButton, Qt::NoModifier, QPoint(245, 265));
    QTest::mouseMove(&img, QPoint(246, 266));
    QTest::mouseRelease(&img, Qt::LeftButton, Qt::NoModifier, QPoint(246, 266));
    EXPECT_EQ(img.Layers.Count(), 0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].tag, 0);
    EXPECT_EQ(log[1].tag, 0);
}

// Every widget pixel shows the page pixel under its centre, layers included (also where they
// reach beyond the page) and the canvas colour around; the page's alpha does not show.
TEST_F(Image32View, ScreenShowsThePageScaledNearestNeighbour) {
    TBitmap32& page = img.Bitmap();
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            page.SetPixel(x, y, Pattern(x, y, x < 320 ? 255 : 40));
    TBitmap32 fig(10, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            fig.SetPixel(x, y, Color32(0, 0, uint8_t(x * 20 + y), 255));
    fig.SetPixel(3, 3, 0);
    AddLayer(img, 1, {635, 100, 645, 110}, fig);
    const TColor32 color = Color32(108, 104, 92);

    struct Case {
        TScaleMode mode;
        double scale;
        TBitmapAlign align;
    };
    for (const Case& c : {Case{smScale, 1.5, baCenter}, Case{smNormal, 1.5, baTopLeft},
                          Case{smScale, 0.75, baCenter}, Case{smScale, 2.0, baTopLeft}}) {
        img.SetScaleMode(c.mode);
        img.SetScale(c.scale);
        img.SetBitmapAlign(c.align);
        const QImage shot = Screen();
        ASSERT_EQ(shot.size(), QSize(1000, 800));
        int bad = 0;
        for (int y = 0; y < 800 && bad < 5; ++y)
            for (int x = 0; x < 1000 && bad < 5; ++x) {
                const QPoint p = img.ControlToBitmap(QPointF(x, y));
                TColor32 want = color;
                if (p.x() >= 635 && p.x() < 645 && p.y() >= 100 && p.y() < 110 &&
                    AlphaOf(fig.Pixel(p.x() - 635, p.y() - 100)))
                    want = fig.Pixel(p.x() - 635, p.y() - 100);
                else if (p.x() >= 0 && p.x() < 640 && p.y() >= 0 && p.y() < 480)
                    want = page.Pixel(p.x(), p.y()) | 0xFF000000;
                if (shot.pixel(x, y) != want) {
                    ++bad;
                    ADD_FAILURE() << "scale " << c.scale << " at " << x << "," << y;
                }
            }
    }
}

TEST_F(Image32View, BatchOfChangesShowsOnceAtTheEnd) {
    struct TCounting : TImage32 {
        int paints = 0;
        void paintEvent(QPaintEvent* e) override {
            ++paints;
            TImage32::paintEvent(e);
        }
    } view;
    view.resize(640, 480);
    view.Bitmap().SetSize(640, 480, 0xFFFFFFFF);
    TBitmapLayer* l = AddLayer(view, 1, {0, 0, 10, 10}, Solid(10, 10, 0xFFFF0000));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    EXPECT_EQ(view.grab().toImage().pixel(5, 5), 0xFFFF0000);

    view.paints = 0;
    view.BeginUpdate();
    for (int i = 1; i <= 5; ++i)
        l->SetLocation({i * 10.f, 0, i * 10.f + 10, 10});
    l->Bitmap().Clear(0xFF00FF00);
    QApplication::processEvents();
    EXPECT_EQ(view.paints, 0);
    // What the widget shows meanwhile is the picture from before the batch.
    EXPECT_EQ(view.grab().toImage().pixel(5, 5), 0xFFFF0000);
    view.EndUpdate();
    view.paints = 0;
    QApplication::processEvents();
    EXPECT_EQ(view.paints, 1);
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixel(5, 5), 0xFFFFFFFF);
    EXPECT_EQ(shot.pixel(55, 5), 0xFF00FF00);

    // A write through a kept reference shows after Changed.
    TBitmap32& b = l->Bitmap();
    QApplication::processEvents();
    b.Clear(0xFF0000FF);
    l->Changed();
    EXPECT_EQ(view.grab().toImage().pixel(55, 5), 0xFF0000FF);
}

// A change of scaled layers repaints only the part of the widget that shows them, and the
// picture is then the one a whole repaint gives.
TEST_F(Image32View, LayerChangesRepaintTheirPartOnly) {
    struct TWatched : TImage32 {
        QRegion painted;
        void paintEvent(QPaintEvent* e) override {
            painted += e->region();
            TImage32::paintEvent(e);
        }
    } view;
    view.resize(1000, 800);
    view.SetScaleMode(smScale);
    view.SetScale(1.5);
    view.SetBitmapAlign(baCenter);
    TBitmap32& page = view.Bitmap();
    page.SetSize(640, 480);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            page.SetPixel(x, y, Pattern(x, y, 255));
    TBitmap32 disc(60, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            disc.SetPixel(x, y, Pattern(y, x, uint8_t(x * 4 + y)));
    TBitmapLayer* a = AddLayer(view, 1, {100, 100, 160, 140}, disc);
    TBitmapLayer* b = AddLayer(view, 2, {130, 120, 190, 160}, Solid(60, 40, 0x80FF00FF));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();

    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"move", [&] { a->SetLocation({110, 103, 170, 143}); }},
        {"move under the other", [&] { a->SetLocation({140, 125, 200, 165}); }},
        {"partly off the page", [&] { b->SetLocation({610, 460, 670, 500}); }},
        {"to the front", [&] { a->BringToFront(); }},
        {"new pixels", [&] { b->Bitmap().Clear(0x40008000); }},
        {"hidden", [&] { a->SetVisible(false); }},
        {"freed", [&] { delete b; }},
    };
    for (const Step& s : steps) {
        view.painted = QRegion();
        s.run();
        QApplication::processEvents();
        EXPECT_FALSE(view.painted.isEmpty()) << s.what;
        int area = 0;
        for (const QRect& r : view.painted) area += r.width() * r.height();
        EXPECT_LT(area, 1000 * 800 / 10) << s.what;
        const QImage part = view.grab().toImage();
        view.Changed();
        EXPECT_EQ(part, view.grab().toImage()) << s.what;
        QApplication::processEvents(); // the whole repaint that Changed asked for
    }
}

TEST_F(Image32View, UnscaledLayerStaysInWidgetPixels) {
    AddLayer(img, 1, {100, 100, 200, 200}, Solid(100, 100, 0xFFFF0000));
    TBitmapLayer* badge = AddLayer(img, 2, {5, 5, 15, 15}, Solid(10, 10, 0xFF00FF00));
    badge->SetScaled(false);
    badge->SendToBack(); // under the scaled layer, which does not reach it
    for (double scale : {1.5, 0.5}) {
        img.SetScale(scale);
        const QImage shot = Screen();
        EXPECT_EQ(shot.pixel(5, 5), 0xFF00FF00) << scale;
        EXPECT_EQ(shot.pixel(15, 15), 0xFF6C685C) << scale;
        const QPoint red = img.PageRect().topLeft() + QPoint(int(150 * scale), int(150 * scale));
        EXPECT_EQ(shot.pixel(red), 0xFFFF0000) << scale;
        EXPECT_EQ(TagOf(img.Layers.HitTest(150, 150)), 1);
    }
    log.clear();
    QTest::mouseClick(&img, Qt::LeftButton, Qt::NoModifier, QPoint(7, 7));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].tag, 2);

    // Painted elsewhere it sits at its Location of the target.
    TBitmap32 dest(64, 48, 0);
    img.PaintTo(dest, QRect(0, 0, 64, 48));
    EXPECT_EQ(dest.Pixel(5, 5), 0xFF00FF00u);
    EXPECT_EQ(dest.Pixel(12, 12), 0xFFFF0000u); // the scaled layer above it, at a tenth
    EXPECT_EQ(dest.Pixel(16, 5), 0xFFFFFFFFu);
}

namespace {

// A page with opaque, translucent and transparent parts and two overlapping half-transparent
// figures, one reaching off the page; positions and sizes are multiples of 5 so that the
// 128 x 96 thumbnail samples the full composite exactly.
class Image32Compose : public ::testing::Test {
  protected:
    void SetUp() override {
        page.SetSize(640, 480);
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                page.SetPixel(x, y, Pattern(x, y, y < 400 ? 255 : x < 300 ? 200 : 0));
        img.Bitmap() = page;
        a.SetSize(300, 200);
        TBitmap32 b(250, 250);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                a.SetPixel(x, y, Color32(uint8_t(255 - x), uint8_t(y), 90, 128));
        for (int y = 0; y < 250; ++y)
            for (int x = 0; x < 250; ++x)
                b.SetPixel(x, y,
                           Color32(uint8_t(x + y), 200, uint8_t(3 * x),
                                   x < 20   ? 255
                                   : y < 20 ? 0
                                            : uint8_t(77 + x % 50)));
        AddLayer(img, 1, {-50, 100, 250, 300}, a);
        AddLayer(img, 2, {150, 225, 400, 475}, b);
        AddLayer(img, 3, {0, 0, 640, 480}, Solid(640, 480, 0xFF000000))->SetVisible(false);
        AddLayer(img, 4, {600, 0, 640, 40}, Solid(40, 40, 0xFF123456))->SetDrawMode(dmOpaque);

        ref = page;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                TColor32 c = ref.Pixel(x, y);
                if (x < 250 && y >= 100 && y < 300) c = Over(a.Pixel(x + 50, y - 100), c);
                if (x >= 150 && x < 400 && y >= 225 && y < 475)
                    c = Over(b.Pixel(x - 150, y - 225), c);
                if (x >= 600 && y < 40) c = 0xFF123456;
                ref.SetPixel(x, y, c);
            }
    }
    TImage32 img;
    TBitmap32 page, a, ref;
};

} // namespace

// Drawn at their own size, figures are blended from their premultiplied form: each blend lands
// within 1 per channel of the rule applied to what lies below, exactly where the pixel is
// transparent or opaque or the picture below is not opaque. (Where translucent figures
// overlap, the differences of the blends can add up.)
TEST_F(Image32Compose, PaintToFullSizeBlendsWithinOneOfTheRule) {
    // The first Count layers (the hidden one stays hidden).
    auto paint = [&](int count) {
        for (int i = 0; i < img.Layers.Count(); ++i)
            img.Layers[i]->SetVisible(i < count && i != 2);
        TBitmap32 dest(640, 480, 0x5A5A5A5A);
        img.PaintTo(dest, QRect(0, 0, 640, 480));
        return dest;
    };
    // Layer Index laid over Below by the rule.
    auto over = [&](TBitmap32 below, int index) {
        const TBitmapLayer& l = *img.Layers[index];
        if (index == 2) return below;
        const int L = int(l.Location().Left), T = int(l.Location().Top);
        for (int y = std::max(T, 0); y < std::min(T + l.Bitmap().Height(), 480); ++y)
            for (int x = std::max(L, 0); x < std::min(L + l.Bitmap().Width(), 640); ++x) {
                const TColor32 c = l.Bitmap().Pixel(x - L, y - T);
                below.SetPixel(x, y, l.DrawMode() == dmOpaque ? c : Over(c, below.Pixel(x, y)));
            }
        return below;
    };
    int near = 0;
    auto check = [&](const TBitmap32& got, const TBitmap32& want, const std::string& what) {
        int bad = 0;
        for (int y = 0; y < 480 && bad < 5; ++y)
            for (int x = 0; x < 640 && bad < 5; ++x) {
                const TColor32 g = got.Pixel(x, y), w = want.Pixel(x, y);
                int off = 0;
                for (int shift = 0; shift < 32; shift += 8)
                    off = std::max(off, std::abs(int((g >> shift) & 0xFF) - int((w >> shift) & 0xFF)));
                near += off == 1;
                if (off > 1 || (off == 1 && (AlphaOf(w) != 255 || AlphaOf(g) != 255))) {
                    ++bad;
                    ADD_FAILURE() << what << " at " << x << "," << y << ": " << std::hex << g
                                  << " != " << w;
                }
            }
    };
    auto steps = [&](const std::string& what) {
        for (int k = 1; k <= img.Layers.Count(); ++k)
            check(paint(k), over(paint(k - 1), k - 1), what + ", layer " + std::to_string(k));
    };
    check(paint(0), page, "page");
    steps("as made");
    EXPECT_GT(near, 0); // the rounding differs somewhere: the premultiplied form was used

    // Changes of a layer's bitmap reach its premultiplied form.
    TBitmapLayer& b = *img.Layers[1];
    b.Bitmap().Clear(Color32(10, 20, 30, 255));
    steps("after the bitmap changed");
    TBitmap32& kept = b.Bitmap();
    paint(4);
    kept.Clear(Color32(200, 100, 50, 128));
    b.Changed();
    steps("after a write through a kept reference and Changed");
}

// A figure at its own size over an opaque pixel gives, per channel, P + round(D * (255 - a) / 255)
// with P = round(C * a / 255); over a translucent pixel, the rule itself; beside it, the page
// stays. One figure per row, rows of 1 to 72 pixels starting at every position a block of the
// blend can have in the target, alphas 0, 255 and between, some with a long opaque run.
TEST(Image32Blend, FiguresAtTheirOwnSizeGiveThePremultipliedFormToTheByte) {
    const int W = 101, H = 72;
    TBitmap32 page(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            page.SetPixel(x, y, Pattern(x, y, x % 29 == 3 ? 0 : x % 23 == 7 ? 190 : 255));
    TImage32 img;
    img.Bitmap() = page;
    std::mt19937 rnd(7);
    std::vector<TBitmap32> figures;
    std::vector<int> lefts;
    for (int y = 0; y < H; ++y) {
        const int w = 1 + y, L = (y * 13) % (W - w + 1);
        TBitmap32 b(w, 1);
        for (int x = 0; x < w; ++x) {
            const unsigned r = rnd();
            const uint8_t a = y % 5 == 0 && x >= 4 && x < 44 ? 255
                              : r % 4 == 0               ? 0
                              : r % 4 == 1               ? 255
                                                         : uint8_t(rnd());
            b.SetPixel(x, 0, Color32(uint8_t(rnd()), uint8_t(rnd()), uint8_t(rnd()), a));
        }
        AddLayer(img, y + 1, {float(L), float(y), float(L + w), float(y + 1)}, b);
        figures.push_back(b);
        lefts.push_back(L);
    }
    TBitmap32 dest(W, H, 0x5A5A5A5A);
    img.PaintTo(dest, QRect(0, 0, W, H));
    int bad = 0;
    for (int y = 0; y < H && bad < 5; ++y)
        for (int x = 0; x < W && bad < 5; ++x) {
            const TColor32 d = page.Pixel(x, y);
            TColor32 want = d;
            const int fx = x - lefts[size_t(y)];
            if (fx >= 0 && fx < figures[size_t(y)].Width()) {
                const TColor32 c = figures[size_t(y)].Pixel(fx, 0);
                const uint32_t a = AlphaOf(c);
                want = AlphaOf(d) != 255 ? Over(c, d) : 0xFF000000;
                for (int shift = 0; AlphaOf(d) == 255 && shift < 24; shift += 8) {
                    const uint32_t p = (((c >> shift) & 0xFF) * a + 127) / 255;
                    want |= (p + (((d >> shift) & 0xFF) * (255 - a) + 127) / 255) << shift;
                }
            }
            if (dest.Pixel(x, y) != want) {
                ++bad;
                ADD_FAILURE() << x << "," << y << ": " << std::hex << dest.Pixel(x, y)
                              << " != " << want;
            }
        }
}

TEST_F(Image32Compose, PaintToSmallerTargetSamplesNearestNeighbour) {
    struct Case {
        QSize dest;
        QRect rect;
    };
    for (const Case& c : {Case{{128, 96}, {0, 0, 128, 96}}, Case{{200, 150}, {10, 20, 128, 96}},
                          Case{{200, 150}, {150, 100, 128, 96}}}) {
        const TColor32 fill = 0x12345678;
        TBitmap32 dest(c.dest.width(), c.dest.height(), fill);
        img.PaintTo(dest, c.rect);
        int bad = 0;
        for (int y = 0; y < dest.Height() && bad < 5; ++y)
            for (int x = 0; x < dest.Width() && bad < 5; ++x) {
                const int tx = x - c.rect.x(), ty = y - c.rect.y();
                const bool inside = tx >= 0 && ty >= 0 && tx < 128 && ty < 96;
                const TColor32 want = inside ? ref.Pixel(5 * tx + 2, 5 * ty + 2) : fill;
                if (dest.Pixel(x, y) != want) {
                    ++bad;
                    ADD_FAILURE() << "rect at " << c.rect.x() << ": " << x << "," << y;
                }
            }
    }
}

namespace {

// A random scene for the composite: figures opaque, translucent, noisy or solid, at their own
// size or stretched, overlapping and reaching off the page, some hidden, some copied.
struct TRandomScene {
    TBitmap32 page;
    struct TFigure {
        TBitmap32 bitmap;
        TFloatRect location;
        bool visible, scaled;
        TDrawMode mode;
    };
    std::vector<TFigure> figures;

    // Scale: the page, the figures and their places so many times as large.
    TRandomScene(unsigned seed, int count, int scale = 1) {
        std::mt19937 rnd(seed);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rnd); };
        // A size or place: Scale times one of [Lo, Hi], and any number below Scale besides.
        auto measure = [&](int lo, int hi) { return pick(lo, hi) * scale + pick(0, scale - 1); };
        const int pageW = 160 * scale, pageH = 120 * scale;
        page.SetSize(pageW, pageH);
        for (int y = 0; y < pageH; ++y)
            for (int x = 0; x < pageW; ++x) {
                const uint8_t a = y < pageH * 5 / 6 ? 255 : x < pageW / 2 ? 200 : 0;
                page.SetPixel(x, y, Pattern(x, y, a));
            }
        for (int i = 0; i < count; ++i) {
            TFigure f;
            const int w = measure(1, 90), h = measure(1, 90);
            f.bitmap.SetSize(w, h);
            const int kind = pick(0, 3);
            const uint8_t r = uint8_t(pick(0, 255)), g = uint8_t(pick(0, 255));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double d =
                        std::hypot(x + 0.5 - w / 2.0, y + 0.5 - h / 2.0) / (std::min(w, h) / 2.0);
                    int a = kind == 0   ? (d < 0.7 ? 255
                                           : d < 1 ? int(255 * (1 - d) / 0.3)
                                                   : 0)
                            : kind == 1 ? 255
                            : kind == 2 ? 160
                                        : pick(0, 3) * 85;
                    if (kind == 3 && pick(0, 1)) a = f.bitmap.PixelS(x - 1, y) >> 24;
                    f.bitmap.SetPixel(x, y, Color32(r, g, uint8_t(x * 5 + y), uint8_t(a)));
                }
            const int L = measure(-60, 170), T = measure(-60, 130);
            const bool stretched = pick(0, 3) == 0;
            const int W = stretched ? measure(1, 120) : w, H = stretched ? measure(1, 120) : h;
            f.location = {float(L), float(T), float(L + W), float(T + H)};
            f.visible = pick(0, 7) != 0;
            f.scaled = pick(0, 7) != 0;
            f.mode = pick(0, 7) == 0 ? dmOpaque : dmBlend;
            figures.push_back(std::move(f));
        }
    }

    // A canvas showing the page with every figure.
    void Lay(TImage32& img) const {
        img.Bitmap() = page;
        for (const TFigure& f : figures) {
            TBitmapLayer* l = img.Layers.Add();
            l->Bitmap() = f.bitmap;
            l->SetLocation(f.location);
            l->SetVisible(f.visible);
            l->SetScaled(f.scaled);
            l->SetDrawMode(f.mode);
        }
    }

    // The page under Figures [First, Last), into a Width x Height picture that held Below
    // (when given, the page itself: then what the page's copy does not reach stays the same).
    static TBitmap32 Paint(const TBitmap32& page, const TFigure* first, const TFigure* last,
                           int width, int height, bool pageBelow = false) {
        TImage32 img;
        img.Bitmap() = page;
        for (const TFigure* f = first; f != last; ++f) {
            TBitmapLayer* l = img.Layers.Add();
            l->Bitmap() = f->bitmap;
            l->SetLocation(f->location);
            l->SetVisible(f->visible);
            l->SetScaled(f->scaled);
            l->SetDrawMode(f->mode);
        }
        TBitmap32 out = pageBelow ? page : TBitmap32(width, height, 0x5A5A5A5A);
        img.PaintTo(out, QRect(0, 0, width, height));
        return out;
    }
};

} // namespace

// Where figures above cover a figure or the page with opaque pixels, drawing the part below
// is left out; the picture must be the one that laying the figures one by one over the
// picture so far gives, to the byte. (A single figure laid over a target that already holds
// the page shows the same whether the page is copied under it or not.)
TEST(Image32Occlusion, HiddenPartsLeftOutKeepEveryPixel) {
    struct Case {
        unsigned seed;
        int figures;
        bool half; // into a picture of half the page's size
    };
    for (const Case& c : {Case{1, 1, false}, Case{2, 4, false}, Case{3, 15, false},
                          Case{4, 40, false}, Case{5, 80, false}, Case{6, 30, true},
                          Case{7, 60, true}, Case{8, 150, false}, Case{9, 150, true}}) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        TRandomScene scene(c.seed, c.figures);
        // At half size positions are halved and the page sampled, as the composite does.
        std::vector<TRandomScene::TFigure> figures = scene.figures;
        const int w = c.half ? 80 : 160, h = c.half ? 60 : 120;
        for (auto& f : figures)
            if (c.half && f.scaled)
                f.location = {f.location.Left / 2, f.location.Top / 2, f.location.Right / 2,
                              f.location.Bottom / 2};
        const TBitmap32 all = TRandomScene::Paint(
            scene.page, scene.figures.data(), scene.figures.data() + scene.figures.size(), w, h);
        TBitmap32 steps = TRandomScene::Paint(scene.page, nullptr, nullptr, w, h);
        for (const auto& f : figures)
            steps = TRandomScene::Paint(steps, &f, &f + 1, w, h, true);
        int bad = 0;
        for (int y = 0; y < h && bad < 5; ++y)
            for (int x = 0; x < w && bad < 5; ++x)
                if (all.Pixel(x, y) != steps.Pixel(x, y)) {
                    ++bad;
                    ADD_FAILURE() << x << "," << y << ": " << std::hex << all.Pixel(x, y)
                                  << " != " << steps.Pixel(x, y);
                }
    }
}

// A page shown after another on the same canvas (its layers deleted, new ones added and drawn
// in the memory the old ones left) looks as on a canvas of its own.
TEST(Image32Occlusion, ANewPageInTheLastPagesMemoryLooksAsOnItsOwn) {
    for (unsigned seed : {11u, 12u, 13u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const TRandomScene before(seed, 40), after(seed + 100, 40);
        TImage32 img;
        before.Lay(img);
        TBitmap32 out(160, 120);
        img.PaintTo(out, QRect(0, 0, 160, 120));
        img.Layers.Clear();
        after.Lay(img);
        img.PaintTo(out, QRect(0, 0, 160, 120));
        const TBitmap32 own = TRandomScene::Paint(after.page, after.figures.data(),
                                                  after.figures.data() + after.figures.size(),
                                                  160, 120);
        EXPECT_TRUE(out == own);
    }
}

namespace {

// Sets the threads of every compose until the end of the scope.
struct TComposeThreads {
    explicit TComposeThreads(int n) { TImage32::SetComposeThreads(n); }
    ~TComposeThreads() { TImage32::SetComposeThreads(0); }
};

TBitmap32 PaintScene(const TImage32& img, QSize target, const QRect& rect) {
    TBitmap32 out(target.width(), target.height(), 0x5A5A5A5A);
    img.PaintTo(out, rect);
    return out;
}

// The first pixel where Got is not Want, or nothing.
std::string FirstDifference(const TBitmap32& got, const TBitmap32& want) {
    for (int y = 0; y < want.Height(); ++y)
        for (int x = 0; x < want.Width(); ++x)
            if (got.Pixel(x, y) != want.Pixel(x, y)) {
                std::ostringstream s;
                s << x << "," << y << ": " << std::hex << got.Pixel(x, y)
                  << " != " << want.Pixel(x, y);
                return s.str();
            }
    return "";
}

} // namespace

// A compose large enough to be drawn by several threads, in parts of whole rows, gives to the
// byte what the calling thread alone gives: at the page's own size and sampled, into targets
// whose rows the parts do not divide evenly, the page placed off the target's corner or
// reaching beyond it.
TEST(Image32Threads, ManyThreadsDrawWhatOneDraws) {
    struct Case {
        unsigned seed;
        int figures;
        QSize target;
        QRect rect;
    };
    for (const Case& c :
         {Case{21, 60, {640, 480}, {0, 0, 640, 480}}, Case{22, 150, {700, 517}, {13, 29, 640, 480}},
          Case{23, 150, {640, 480}, {-40, -30, 720, 540}},
          Case{24, 100, {500, 383}, {0, 0, 500, 383}}}) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const TRandomScene scene(c.seed, c.figures, 4);
        TImage32 img;
        scene.Lay(img);
        TBitmap32 want;
        {
            const TComposeThreads one(1);
            want = PaintScene(img, c.target, c.rect);
        }
        for (int threads : {2, 3, 8}) {
            const TComposeThreads many(threads);
            EXPECT_EQ(FirstDifference(PaintScene(img, c.target, c.rect), want), "")
                << threads << " threads";
        }
    }
}

// Composes asked for on two threads at once, while one of them has the helpers and the other
// draws alone, each give their own picture.
TEST(Image32Threads, ComposesOnTwoThreadsAtOnceGiveTheirOwnPictures) {
    const TRandomScene first(31, 100, 4), second(32, 100, 4);
    TImage32 a, b;
    first.Lay(a);
    second.Lay(b);
    const QRect rect(0, 0, 640, 480);
    TBitmap32 wantA, wantB;
    {
        const TComposeThreads one(1);
        wantA = PaintScene(a, rect.size(), rect);
        wantB = PaintScene(b, rect.size(), rect);
    }
    int wrongA = 0, wrongB = 0;
    std::thread other([&] {
        for (int i = 0; i < 20; ++i)
            wrongA += !(PaintScene(a, rect.size(), rect) == wantA);
    });
    for (int i = 0; i < 20; ++i)
        wrongB += !(PaintScene(b, rect.size(), rect) == wantB);
    other.join();
    EXPECT_EQ(wrongA, 0);
    EXPECT_EQ(wrongB, 0);
}
