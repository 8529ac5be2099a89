// The layered picture control: the page bitmap, its layers, their blending, hit tests and scaling.
#include "Image32.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    TShiftState s = 0;
    if (modifiers & Qt::ShiftModifier) s |= ssShift;
    if (modifiers & Qt::AltModifier) s |= ssAlt;
    if (modifiers & Qt::ControlModifier) s |= ssCtrl;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

namespace {

// Positions far outside any picture are held here so that rounding and the pixel arithmetic
// below stay inside 32 bits for the position and 64 bits for products.
constexpr double MaxCoord = double(1 << 28);

int ClampRound(double v) {
    if (std::isnan(v)) return 0;
    return int(Round(std::clamp(v, -MaxCoord, MaxCoord)));
}

int64_t FloorDiv(int64_t a, int64_t b) { // b > 0
    int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The source index under the centre of target pixel i of a span of n pixels showing s.
int CentreSample(int64_t i, int64_t n, int64_t s) {
    return int(FloorDiv((2 * i + 1) * s, 2 * n));
}

// Exact round(x / 255) for 0 <= x <= 255 * 255, on one value or on two 16-bit fields at once.
inline uint32_t Div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}
inline uint32_t Div255Pair(uint32_t x) {
    x += 0x00800080;
    return ((x + ((x >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
}

TColor32 BlendOverTranslucent(TColor32 s, TColor32 d, uint32_t a, uint32_t b) {
    const uint32_t wf = 255 * a;
    const uint32_t wb = b * (255 - a);
    const uint32_t t = wf + wb;
    auto mix = [&](int shift) {
        return ((((s >> shift) & 0xFF) * wf + ((d >> shift) & 0xFF) * wb + t / 2) / t) << shift;
    };
    return ((t + 127) / 255) << 24 | mix(16) | mix(8) | mix(0);
}

// The blend rule of TDrawMode for 0 < a < 255.
inline TColor32 BlendPart(TColor32 s, TColor32 d, uint32_t a) {
    if (d >> 24 != 255) return BlendOverTranslucent(s, d, a, d >> 24);
    const uint32_t na = 255 - a;
    const uint32_t rb = Div255Pair((s & 0x00FF00FF) * a + (d & 0x00FF00FF) * na);
    const uint32_t g = Div255(((s >> 8) & 0xFF) * a + ((d >> 8) & 0xFF) * na);
    return 0xFF000000 | rb | g << 8;
}

void BlendScalar(TColor32* d, const TColor32* s, int n) {
    for (int i = 0; i < n; ++i) {
        const TColor32 c = s[i];
        const uint32_t a = c >> 24;
        if (a == 0) continue;
        d[i] = a == 255 ? c : BlendPart(c, d[i], a);
    }
}

#ifdef __SSE2__
// Four pixels at a time where the picture below is opaque: the same rounding as BlendPart,
// on 16-bit lanes; a = 0 and a = 255 come out exactly as d and s.
void BlendRow(TColor32* d, const TColor32* s, int n) {
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000));
    const __m128i zero = _mm_setzero_si128();
    const __m128i c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
    auto half = [&](__m128i s16, __m128i d16) {
        __m128i a = _mm_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3));
        a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
        __m128i x =
            _mm_add_epi16(_mm_mullo_epi16(s16, a), _mm_mullo_epi16(d16, _mm_sub_epi16(c255, a)));
        x = _mm_add_epi16(x, c128);
        return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i sa = _mm_and_si128(sv, alpha);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, zero)) == 0xFFFF) continue;
        __m128i* dp = reinterpret_cast<__m128i*>(d + i);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, alpha)) == 0xFFFF) {
            _mm_storeu_si128(dp, sv);
            continue;
        }
        const __m128i dv = _mm_loadu_si128(dp);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(dv, alpha), alpha)) != 0xFFFF) {
            BlendScalar(d + i, s + i, 4);
            continue;
        }
        const __m128i lo = half(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero));
        _mm_storeu_si128(dp, _mm_or_si128(_mm_packus_epi16(lo, hi), alpha));
    }
    BlendScalar(d + i, s + i, n - i);
}
#else
void BlendRow(TColor32* d, const TColor32* s, int n) {
    BlendScalar(d, s, n);
}
#endif

void BlendRowMapped(TColor32* d, const TColor32* s, const int* map, int n) {
    TColor32 run[64];
    for (int i = 0; i < n; i += 64) {
        const int k = std::min(64, n - i);
        for (int j = 0; j < k; ++j)
            run[j] = s[map[i + j]];
        BlendRow(d + i, run, k);
    }
}

// Src stretched into Span of the target, drawing only inside Clip and the target.
void DrawStretched(TBitmap32& target, const QRect& span, const QRect& clip, const TBitmap32& src,
                   TDrawMode mode) {
    const int L = span.x(), T = span.y(), dw = span.width(), dh = span.height();
    if (dw <= 0 || dh <= 0 || src.Empty() || target.Empty()) return;
    const int x0 = std::max({L, clip.x(), 0});
    const int x1 = std::min({L + dw, clip.x() + clip.width(), target.Width()});
    const int y0 = std::max({T, clip.y(), 0});
    const int y1 = std::min({T + dh, clip.y() + clip.height(), target.Height()});
    if (x0 >= x1 || y0 >= y1) return;
    const int n = x1 - x0;
    const int sw = src.Width(), sh = src.Height();
    const bool sameWidth = dw == sw;
    thread_local std::vector<int> map;
    if (!sameWidth) {
        map.resize(size_t(n));
        for (int i = 0; i < n; ++i)
            map[size_t(i)] = CentreSample(x0 - L + i, dw, sw);
    }
    for (int y = y0; y < y1; ++y) {
        const int sy = dh == sh ? y - T : CentreSample(y - T, dh, sh);
        const TColor32* s = src.ScanLine(sy);
        TColor32* d = target.ScanLine(y) + x0;
        if (sameWidth) {
            s += x0 - L;
            if (mode == dmOpaque)
                std::memcpy(d, s, size_t(n) * sizeof(TColor32));
            else
                BlendRow(d, s, n);
        } else if (mode == dmOpaque) {
            for (int i = 0; i < n; ++i)
                d[i] = s[map[size_t(i)]];
        } else {
            BlendRowMapped(d, s, map.data(), n);
        }
    }
}

// A layer's span in a target where the page fills PageRect, Location being scaled by (kx, ky);
// the size is rounded on its own so that a moved layer keeps its size.
QRect LayerSpan(const TBitmapLayer& l, const QRect& pageRect, double kx, double ky) {
    const TFloatRect& r = l.Location();
    if (!l.Scaled())
        return QRect(ClampRound(r.Left), ClampRound(r.Top), ClampRound(double(r.Right) - r.Left),
                     ClampRound(double(r.Bottom) - r.Top));
    return QRect(pageRect.x() + ClampRound(r.Left * kx), pageRect.y() + ClampRound(r.Top * ky),
                 ClampRound((double(r.Right) - r.Left) * kx),
                 ClampRound((double(r.Bottom) - r.Top) * ky));
}

bool SpanHit(const TBitmapLayer& l, const QRect& span, int x, int y) {
    if (span.width() <= 0 || span.height() <= 0) return false;
    if (x < span.x() || y < span.y() || x - span.x() >= span.width() ||
        y - span.y() >= span.height())
        return false;
    if (!l.AlphaHit()) return true;
    const TBitmap32& b = l.Bitmap();
    if (b.Empty()) return false;
    const int sx = CentreSample(x - span.x(), span.width(), b.Width());
    const int sy = CentreSample(y - span.y(), span.height(), b.Height());
    return AlphaOf(b.Pixel(sx, sy)) != 0;
}

void FillRect(TBitmap32& t, int L, int T, int R, int B, TColor32 c) {
    L = std::max(L, 0), T = std::max(T, 0);
    R = std::min(R, t.Width()), B = std::min(B, t.Height());
    for (int y = T; y < B; ++y)
        std::fill(t.ScanLine(y) + L, t.ScanLine(y) + std::max(L, R), c);
}

} // namespace

// ---- TBitmapLayer -----------------------------------------------------------------------

TBitmapLayer::~TBitmapLayer() {
    if (FCollection) FCollection->Remove(this);
}

TBitmap32& TBitmapLayer::Bitmap() {
    Changed();
    return FBitmap;
}

void TBitmapLayer::SetLocation(const TFloatRect& r) {
    if (r == FLocation) return;
    FLocation = r;
    Changed();
}

void TBitmapLayer::SetScaled(bool v) {
    if (v == FScaled) return;
    FScaled = v;
    Changed();
}

void TBitmapLayer::SetDrawMode(TDrawMode m) {
    if (m == FDrawMode) return;
    FDrawMode = m;
    Changed();
}

void TBitmapLayer::SetVisible(bool v) {
    if (v == FVisible) return;
    FVisible = v;
    Changed();
}

int TBitmapLayer::Index() const {
    if (!FCollection) return -1;
    const auto& items = FCollection->FItems;
    return int(std::find(items.begin(), items.end(), this) - items.begin());
}

void TBitmapLayer::SetIndex(int index) {
    if (!FCollection) return;
    auto& items = FCollection->FItems;
    const int from = Index();
    const int to = std::clamp(index, 0, int(items.size()) - 1);
    if (from == to) return;
    if (from < to)
        std::rotate(items.begin() + from, items.begin() + from + 1, items.begin() + to + 1);
    else
        std::rotate(items.begin() + to, items.begin() + from, items.begin() + from + 1);
    Changed();
}

void TBitmapLayer::BringToFront() {
    SetIndex(INT32_MAX);
}
void TBitmapLayer::SendToBack() {
    SetIndex(0);
}

void TBitmapLayer::Changed() {
    if (FCollection && FCollection->FOwner) FCollection->FOwner->Changed();
}

// ---- TLayerCollection -------------------------------------------------------------------

TLayerCollection::~TLayerCollection() {
    FOwner = nullptr; // the canvas is going: nothing to repaint
    Clear();
}

TBitmapLayer* TLayerCollection::Add() {
    TBitmapLayer* l = new TBitmapLayer(this);
    FItems.push_back(l);
    l->Changed();
    return l;
}

void TLayerCollection::Delete(int index) {
    delete Items(index);
}

void TLayerCollection::Clear() {
    while (!FItems.empty())
        delete FItems.back();
}

void TLayerCollection::Remove(TBitmapLayer* layer) {
    FItems.erase(std::remove(FItems.begin(), FItems.end(), layer), FItems.end());
    if (FMouseListener == layer) FMouseListener = nullptr;
    layer->FCollection = nullptr;
    if (FOwner) FOwner->Changed();
}

TBitmapLayer* TLayerCollection::HitTest(int X, int Y) const {
    const QPoint c = FOwner ? FOwner->BitmapPixelToControl(X, Y) : QPoint(X, Y);
    return HitTestAt(X, Y, c.x(), c.y());
}

// Scaled layers are tested at page pixel (px, py), unscaled ones at widget pixel (cx, cy).
TBitmapLayer* TLayerCollection::HitTestAt(int px, int py, int cx, int cy) const {
    const QRect pageRect(0, 0, FOwner ? FOwner->FBitmap.Width() : 0,
                         FOwner ? FOwner->FBitmap.Height() : 0);
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
        const TBitmapLayer& l = **it;
        if (!l.Visible() || !l.MouseEvents()) continue;
        const QRect span = LayerSpan(l, pageRect, 1.0, 1.0);
        if (l.Scaled() ? SpanHit(l, span, px, py) : SpanHit(l, span, cx, cy)) return *it;
    }
    return nullptr;
}

// ---- TImage32 ---------------------------------------------------------------------------

TImage32::TImage32(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    FColor = palette().color(QPalette::Window);
}

TImage32::~TImage32() {
    ++FUpdateCount; // no repaint requests from a dying widget
    Layers.Clear();
}

TBitmap32& TImage32::Bitmap() {
    Changed();
    return FBitmap;
}

void TImage32::SetColor(const QColor& c) {
    if (c == FColor) return;
    FColor = c;
    Changed();
}

void TImage32::SetScale(double scale) {
    if (!(scale >= 0.001)) scale = 0.001;
    if (scale == FScale) return;
    FScale = scale;
    Changed();
}

void TImage32::SetScaleMode(TScaleMode m) {
    if (m == FScaleMode) return;
    FScaleMode = m;
    Changed();
}

void TImage32::SetBitmapAlign(TBitmapAlign a) {
    if (a == FBitmapAlign) return;
    FBitmapAlign = a;
    Changed();
}

void TImage32::BeginUpdate() {
    ++FUpdateCount;
}

void TImage32::EndUpdate() {
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0 && FPendingChange) {
        FPendingChange = false;
        Changed();
    }
}

void TImage32::Changed() {
    if (FUpdateCount > 0) {
        FPendingChange = true;
        return;
    }
    FScreenValid = false;
    update();
}

QRect TImage32::PageRect() const {
    const double s = FScaleMode == smScale ? FScale : 1.0;
    int w = 0, h = 0;
    if (!FBitmap.Empty()) {
        w = std::max(1, ClampRound(FBitmap.Width() * s));
        h = std::max(1, ClampRound(FBitmap.Height() * s));
    }
    if (FBitmapAlign == baCenter) return QRect((width() - w) / 2, (height() - h) / 2, w, h);
    return QRect(0, 0, w, h);
}

QPoint TImage32::ControlToBitmap(const QPointF& pos) const {
    const QRect r = PageRect();
    const int64_t x = int64_t(std::floor(std::clamp(pos.x(), -MaxCoord, MaxCoord))) - r.x();
    const int64_t y = int64_t(std::floor(std::clamp(pos.y(), -MaxCoord, MaxCoord))) - r.y();
    if (FBitmap.Empty()) {
        const double s = FScaleMode == smScale ? FScale : 1.0;
        return QPoint(int(std::floor((x + 0.5) / s)), int(std::floor((y + 0.5) / s)));
    }
    return QPoint(CentreSample(x, r.width(), FBitmap.Width()),
                  CentreSample(y, r.height(), FBitmap.Height()));
}

QPoint TImage32::BitmapPixelToControl(int px, int py) const {
    const QRect r = PageRect();
    if (FBitmap.Empty()) return QPoint(r.x() + px, r.y() + py);
    return QPoint(r.x() + int(FloorDiv((2 * int64_t(px) + 1) * r.width(), 2 * FBitmap.Width())),
                  r.y() + int(FloorDiv((2 * int64_t(py) + 1) * r.height(), 2 * FBitmap.Height())));
}

// The page into PageRect of Target, then the visible layers in order, inside Clip.
static void Compose(TBitmap32& target, const QRect& pageRect, const QRect& clip,
                    const TBitmap32& page, const std::vector<TBitmapLayer*>& layers,
                    double fallbackScale) {
    DrawStretched(target, pageRect, clip, page, dmOpaque);
    const double kx = page.Empty() ? fallbackScale : double(pageRect.width()) / page.Width();
    const double ky = page.Empty() ? fallbackScale : double(pageRect.height()) / page.Height();
    for (const TBitmapLayer* l : layers) {
        if (!l->Visible()) continue;
        DrawStretched(target, LayerSpan(*l, pageRect, kx, ky), clip, l->Bitmap(), l->DrawMode());
    }
}

void TImage32::PaintTo(TBitmap32& Dest, const QRect& DestRect) const {
    Compose(Dest, DestRect, DestRect, FBitmap, Layers.FItems, 1.0);
}

void TImage32::BuildScreen() {
    const int cw = width(), ch = height();
    if (FScreen.Width() != cw || FScreen.Height() != ch) FScreen.SetSize(cw, ch);
    if (FScreen.Empty()) return;
    const TColor32 color = 0xFF000000 | (FColor.rgb() & 0xFFFFFF);
    const QRect r = PageRect();
    const int bw = FBitmap.Width(), bh = FBitmap.Height();

    // The widget shows, at each of its pixels, the page pixel under the pixel's centre. Those
    // page pixels, the margin around the page included, are composed once at page size, so the
    // picture on the screen is the one that hit-testing sees. Unscaled layers, and scales so
    // small that this would be far larger than the widget, are composed at widget size.
    const bool unscaled =
        std::any_of(Layers.FItems.begin(), Layers.FItems.end(),
                    [](const TBitmapLayer* l) { return l->Visible() && !l->Scaled(); });
    int ox = 0, oy = 0, bufW = 0, bufH = 0;
    if (bw > 0) {
        ox = CentreSample(-r.x(), r.width(), bw);
        oy = CentreSample(-r.y(), r.height(), bh);
        bufW = CentreSample(cw - 1 - r.x(), r.width(), bw) - ox + 1;
        bufH = CentreSample(ch - 1 - r.y(), r.height(), bh) - oy + 1;
    }
    const int64_t limit = 4 * (int64_t(bw) * bh + int64_t(cw) * ch);
    if (unscaled || bw == 0 || int64_t(bufW) * bufH > limit) {
        FScreen.Clear(color);
        Compose(FScreen, r, QRect(0, 0, cw, ch), FBitmap, Layers.FItems,
                FScaleMode == smScale ? FScale : 1.0);
        TColor32* p = FScreen.Bits();
        for (size_t i = 0, n = size_t(cw) * size_t(ch); i < n; ++i)
            p[i] |= 0xFF000000;
        FBuffer = TBitmap32();
        return;
    }

    if (FBuffer.Width() != bufW || FBuffer.Height() != bufH) FBuffer.SetSize(bufW, bufH);
    const QRect page(-ox, -oy, bw, bh);
    FillRect(FBuffer, 0, 0, bufW, page.y(), color);
    FillRect(FBuffer, 0, page.y(), page.x(), page.y() + bh, color);
    FillRect(FBuffer, page.x() + bw, page.y(), bufW, page.y() + bh, color);
    FillRect(FBuffer, 0, page.y() + bh, bufW, bufH, color);
    Compose(FBuffer, page, QRect(0, 0, bufW, bufH), FBitmap, Layers.FItems, 1.0);
    FMap.resize(size_t(cw));
    for (int x = 0; x < cw; ++x)
        FMap[size_t(x)] = CentreSample(x - r.x(), r.width(), bw) - ox;
    int lastRow = -1;
    for (int y = 0; y < ch; ++y) {
        const int by = CentreSample(y - r.y(), r.height(), bh) - oy;
        TColor32* d = FScreen.ScanLine(y);
        if (by == lastRow) {
            std::memcpy(d, d - cw, size_t(cw) * sizeof(TColor32));
            continue;
        }
        const TColor32* s = FBuffer.ScanLine(by);
        for (int x = 0; x < cw; ++x)
            d[x] = s[FMap[size_t(x)]] | 0xFF000000;
        lastRow = by;
    }
}

void TImage32::paintEvent(QPaintEvent*) {
    if (!FScreenValid) {
        BuildScreen();
        FScreenValid = true;
    }
    if (FScreen.Empty()) return;
    QPainter p(this);
    const QImage img(reinterpret_cast<const uchar*>(FScreen.Bits()), FScreen.Width(),
                     FScreen.Height(), FScreen.Width() * 4, QImage::Format_RGB32);
    p.drawImage(0, 0, img);
}

void TImage32::resizeEvent(QResizeEvent*) {
    // The old picture does not fit the new size, so this cannot wait for an update to end.
    FScreenValid = false;
    update();
    if (OnResize) OnResize();
}

static bool ButtonOf(Qt::MouseButton b, TMouseButton& out) {
    switch (b) {
    case Qt::LeftButton:
        out = mbLeft;
        return true;
    case Qt::RightButton:
        out = mbRight;
        return true;
    case Qt::MiddleButton:
        out = mbMiddle;
        return true;
    default:
        return false;
    }
}

void TImage32::Press(QMouseEvent* event, TShiftState extra) {
    TMouseButton button;
    if (!ButtonOf(event->button(), button)) return;
    const QPoint p = ControlToBitmap(event->position());
    const QPoint c(int(std::floor(event->position().x())), int(std::floor(event->position().y())));
    TBitmapLayer* layer = Layers.HitTestAt(p.x(), p.y(), c.x(), c.y());
    // A first button starts a new press even when the release of the last one went elsewhere.
    if (event->buttons() == event->button())
        Layers.FMouseListener = layer;
    else if (layer && !Layers.FMouseListener)
        Layers.FMouseListener = layer;
    if (OnMouseDown)
        OnMouseDown(button, ShiftStateOf(event->modifiers(), event->buttons()) | extra, p.x(),
                    p.y(), layer);
}

void TImage32::mousePressEvent(QMouseEvent* event) {
    Press(event, 0);
}

// The second press of a double click is a press like the first, as the handlers count them.
void TImage32::mouseDoubleClickEvent(QMouseEvent* event) {
    Press(event, ssDouble);
}

void TImage32::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = ControlToBitmap(event->position());
    const QPoint c(int(std::floor(event->position().x())), int(std::floor(event->position().y())));
    TBitmapLayer* layer = Layers.FMouseListener;
    if (!layer) layer = Layers.HitTestAt(p.x(), p.y(), c.x(), c.y());
    if (OnMouseMove)
        OnMouseMove(ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y(), layer);
}

void TImage32::mouseReleaseEvent(QMouseEvent* event) {
    TMouseButton button;
    if (!ButtonOf(event->button(), button)) return;
    const QPoint p = ControlToBitmap(event->position());
    const QPoint c(int(std::floor(event->position().x())), int(std::floor(event->position().y())));
    TBitmapLayer* layer = Layers.FMouseListener;
    if (!layer) layer = Layers.HitTestAt(p.x(), p.y(), c.x(), c.y());
    if (OnMouseUp)
        OnMouseUp(button, ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y(), layer);
    if (event->buttons() == Qt::NoButton) Layers.FMouseListener = nullptr;
}
