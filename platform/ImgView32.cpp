/*
 * Shows a bitmap in a scrolling view at a float scale, and passes the viewport's mouse events to
 * callbacks; a slider class reports its value changes. On each axis the bitmap is centred where it
 * fits and scrolled by the bars where it does not. Each paint rebuilds the whole viewport in
 * FBuffer: the window colour, an OnPaintStage background hook, the bitmap sampled
 * nearest-neighbour and blended over, then an overlay hook. OffsetHorz and OffsetVert hold the
 * placement rule that painting, coordinate conversion and SetScale share, so the bar ranges from
 * UpdateScrollBars must be current before they are read.
 */
#include "ImgView32.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Exact round(x / 255) for 0 <= x <= 255 * 255.
inline uint32_t Div255(uint32_t x) {
    // Adding 128 rounds, and adding x >> 8 corrects dividing by 256 instead of 255: for 65025 this
    // gives 65153, then 65153 + 254 = 65407, then 255.
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// Source over an opaque destination: colour := round((s·a + d·(255 − a)) / 255).
inline TColor32 BlendOpaque(TColor32 s, TColor32 d) {
    const uint32_t a = s >> 24;
    // The result is always opaque, so the destination's alpha is never read.
    if (a == 255) return s | 0xFF000000;
    if (a == 0) return d;
    const uint32_t na = 255 - a;
    auto ch = [&](int shift) {
        return Div255(((s >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * na) << shift;
    };
    return 0xFF000000 | ch(16) | ch(8) | ch(0);
}

// The picture pixels under the centres of view pixels 0 .. n-1; -1 where none lies.
std::vector<int> SampleMap(int n, float offset, float scale, int size) {
    std::vector<int> map(size_t(std::max(n, 0)), -1);
    for (int i = 0; i < n; ++i) {
        // With offset 10 and scale 2, pixels 10 and 11 take column 0 and pixel 12 takes column 1,
        // while pixel 9 gives -1.
        const double p = std::floor((double(i) + 0.5 - offset) / scale);
        if (p >= 0 && p < size) map[size_t(i)] = int(p);
    }
    return map;
}

// Any other button, including none, is reported as left.
TMouseButton ButtonOf(Qt::MouseButton b) {
    return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}

} // namespace

TImgView32::TImgView32(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves with no button held would never reach OnMouseMove.
    viewport()->setMouseTracking(true);
    // PaintTo fills every viewport pixel, so Qt need not clear the background first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImgView32::Changed() {
    UpdateScrollBars();
    viewport()->update();
}

void TImgView32::SetScale(float scale) {
    // Written negated so that NaN also becomes 0.01.
    if (!(scale >= 0.01f)) scale = 0.01f;
    if (scale == FScale) return;
    // The point in the middle of the viewport stays in the middle where it can.
    const QRect r = GetViewportRect();
    // This is the bitmap coordinate at the viewport's centre under the old scale and offset.
    const double cx = (r.width() / 2.0 - OffsetHorz()) / FScale;
    const double cy = (r.height() / 2.0 - OffsetVert()) / FScale;
    FScale = scale;
    // The bar ranges must suit the new scale first, because setValue clamps to the range in force.
    UpdateScrollBars();
    horizontalScrollBar()->setValue(int(std::lround(cx * FScale - r.width() / 2.0)));
    verticalScrollBar()->setValue(int(std::lround(cy * FScale - r.height() / 2.0)));
    viewport()->update();
}

float TImgView32::OffsetHorz() const {
    const float shown = float(FBitmap.Width()) * FScale;
    const int vw = viewport()->width();
    // When the bitmap fits, it is centred and rounded down: 51 pixels in 100 start at 24.
    if (shown <= float(vw)) return std::floor((float(vw) - shown) / 2);
    return -float(horizontalScrollBar()->value());
}

float TImgView32::OffsetVert() const {
    const float shown = float(FBitmap.Height()) * FScale;
    const int vh = viewport()->height();
    if (shown <= float(vh)) return std::floor((float(vh) - shown) / 2);
    return -float(verticalScrollBar()->value());
}

void TImgView32::Scroll(int Dx, int Dy) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + Dx);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + Dy);
}

QPoint TImgView32::ViewToBitmap(int X, int Y) const {
    // This inverts BitmapToView, taking off the offset and then dividing by the scale.
    return {int(Round((double(X) - OffsetHorz()) / FScale)),
            int(Round((double(Y) - OffsetVert()) / FScale))};
}

QPoint TImgView32::BitmapToView(int x, int y) const {
    return {int(Round(double(x) * FScale + OffsetHorz())),
            int(Round(double(y) * FScale + OffsetVert()))};
}

QRect TImgView32::GetViewportRect() const {
    return QRect(QPoint(0, 0), viewport()->size());
}

void TImgView32::SetCursorHidden(bool hidden) {
    viewport()->setCursor(hidden ? Qt::BlankCursor : Qt::ArrowCursor);
}

void TImgView32::UpdateScrollBars() {
    const QSize v = viewport()->size();
    // The content is rounded up so that the bars can reach the last partly shown pixel.
    const int w = int(std::ceil(double(FBitmap.Width()) * FScale));
    const int h = int(std::ceil(double(FBitmap.Height()) * FScale));
    horizontalScrollBar()->setRange(0, std::max(0, w - v.width()));
    horizontalScrollBar()->setPageStep(std::max(1, v.width()));
    verticalScrollBar()->setRange(0, std::max(0, h - v.height()));
    verticalScrollBar()->setPageStep(std::max(1, v.height()));
}

void TImgView32::PaintTo(TBitmap32& buffer) const {
    const QRect r = GetViewportRect();
    // Each paint starts from an opaque fill, which BlendOpaque relies on as its destination.
    buffer.SetSize(r.width(), r.height(), 0xFF000000 | uint32_t(palette().window().color().rgb()));
    if (buffer.Empty()) return;
    if (OnPaintStage) OnPaintStage(buffer, psBackground);
    if (!FBitmap.Empty()) {
        const std::vector<int> cols = SampleMap(r.width(), OffsetHorz(), FScale, FBitmap.Width());
        const std::vector<int> rows = SampleMap(r.height(), OffsetVert(), FScale, FBitmap.Height());
        // Because the scale is positive, the map increases, so the sampled columns form one run
        // [x0, x1). When none is sampled, x0 is the width and x1 is 0, and the loop does nothing.
        const auto first = std::find_if(cols.begin(), cols.end(), [](int c) { return c >= 0; });
        const int x0 = int(first - cols.begin());
        const int x1 =
            int(std::find_if(cols.rbegin(), cols.rend(), [](int c) { return c >= 0; }).base() -
                cols.begin());
        for (int y = 0; y < r.height(); ++y) {
            if (rows[size_t(y)] < 0) continue;
            const TColor32* src = FBitmap.ScanLine(rows[size_t(y)]);
            TColor32* dst = buffer.ScanLine(y);
            for (int x = x0; x < x1; ++x)
                dst[x] = BlendOpaque(src[cols[size_t(x)]], dst[x]);
        }
    }
    if (OnPaintStage) OnPaintStage(buffer, psOverlay);
}

void TImgView32::paintEvent(QPaintEvent*) {
    PaintTo(FBuffer);
    if (FBuffer.Empty()) return;
    QPainter painter(viewport());
    painter.drawImage(0, 0, FBuffer.Image());
}

void TImgView32::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

// The deltas are not needed, because the offsets read the bar values at paint time.
void TImgView32::scrollContentsBy(int, int) {
    viewport()->update();
}

void TImgView32::mousePressEvent(QMouseEvent* event) {
    // Coordinates are viewport pixels, not bitmap pixels.
    const QPoint p = event->position().toPoint();
    if (OnMouseDown)
        OnMouseDown(ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()),
                    p.x(), p.y());
}

void TImgView32::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (OnMouseMove) OnMouseMove(ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
}

void TImgView32::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // Qt leaves the released button out of buttons() on a release.
    if (OnMouseUp)
        OnMouseUp(ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()),
                  p.x(), p.y());
}

TGaugeBar::TGaugeBar(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    // A vertical slider then has its minimum at the top.
    if (orientation == Qt::Vertical) setInvertedAppearance(true);
    // This fires on every value change, including one set by code.
    connect(this, &QSlider::valueChanged, this, [this] {
        if (OnChange) OnChange();
    });
}
