// The layered picture control: a page bitmap shown scaled in a widget, with bitmap layers
// stacked above it that are hit-tested, moved and painted with it.
#pragma once

#include "Bitmap32.h"

#include <QColor>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

// Keyboard and mouse button state of an input event, as a set of bits: Shift is bit 0 and the
// left button bit 3, the values the handlers test.
using TShiftState = uint16_t;
enum : TShiftState {
    ssShift = 1 << 0,
    ssAlt = 1 << 1,
    ssCtrl = 1 << 2,
    ssLeft = 1 << 3,
    ssRight = 1 << 4,
    ssMiddle = 1 << 5,
    ssDouble = 1 << 6,
};
TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);

enum TMouseButton { mbLeft, mbRight, mbMiddle };

struct TFloatRect {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
    bool operator==(const TFloatRect&) const = default;
};

// How a layer's pixels reach the picture below. dmOpaque copies them, alpha included.
// dmBlend lays a non-premultiplied ARGB pixel s of alpha a over a pixel d of alpha b:
//   a = 0: d stays;  a = 255: d := s;
//   b = 255: colour := (s·a + d·(255 − a) + 127) div 255 per channel, alpha 255;
//   else, with wf = 255·a and wb = b·(255 − a): colour := (s·wf + d·wb + (wf + wb) div 2)
//        div (wf + wb) per channel, alpha := (wf + wb + 127) div 255.
// Both forms round to the nearest value; the first is the second for b = 255. A layer drawn
// at the size of its bitmap takes the first form from a premultiplied copy of the bitmap, at
// one product per channel, and lands within 1 of it per channel (exact where a is 0 or 255);
// a stretched layer follows the rule exactly.
enum TDrawMode { dmOpaque, dmBlend };

enum TScaleMode {
    smNormal, // the page at its own size
    smScale,  // the page at Scale()
};
enum TBitmapAlign { baTopLeft, baCenter };

class TImage32;
class TLayerCollection;

// Of a row of a layer's bitmap: the columns [First, Last) outside which it is transparent, and
// its longest run [OpaqueFirst, OpaqueLast) of opaque pixels.
struct TRowExtent {
    int First, Last, OpaqueFirst, OpaqueLast;
};

// A layer's picture together with what drawing it needs besides: taken from one layer and given
// to another that shows the same picture, so neither is made again.
struct TLayerPicture {
    TBitmap32 Bitmap;
    // The bitmap premultiplied and its row extents; Premultiplied is empty (its memory may be
    // kept) where they were not made.
    std::vector<TColor32, TNoInitAllocator<TColor32>> Premultiplied;
    std::vector<TRowExtent> Rows;
    int64_t Bytes() const {
        return int64_t(Bitmap.Width()) * Bitmap.Height() * 4 +
               int64_t(Premultiplied.capacity() * sizeof(TColor32)) +
               int64_t(Rows.capacity() * sizeof(TRowExtent));
    }
};

// One picture above the page. A scaled layer's Location is in page-bitmap pixels and moves and
// scales with the view; an unscaled one's is in widget pixels (in PaintTo: target pixels).
// The bitmap is stretched into Location made whole: left := Round(Left), width :=
// Round(Right − Left) (halves to even; rounding the size on its own keeps a moved layer's
// size), with nearest-neighbour sampling: target pixel x of a span [L, L + W) takes bitmap
// column ((2·(x − L) + 1)·width) div (2·W), the column under the pixel's centre; rows alike.
// Hit-testing uses the same rule, so a point hits what is shown there.
// A new layer is visible, unscaled, opaque, not alpha-hit-tested, without mouse events, tag 0.
// Deleting a layer takes it out of its collection.
class TBitmapLayer {
  public:
    ~TBitmapLayer();
    TBitmapLayer(const TBitmapLayer&) = delete;
    TBitmapLayer& operator=(const TBitmapLayer&) = delete;

    // Writing through Bitmap() marks the canvas changed; it repaints at the next paint.
    TBitmap32& Bitmap();
    const TBitmap32& Bitmap() const { return FBitmap; }
    const TFloatRect& Location() const { return FLocation; }
    void SetLocation(const TFloatRect& r);
    int Tag() const { return FTag; }
    void SetTag(int tag) { FTag = tag; }
    bool Scaled() const { return FScaled; }
    void SetScaled(bool v);
    TDrawMode DrawMode() const { return FDrawMode; }
    void SetDrawMode(TDrawMode m);
    // A hit needs a pixel of alpha other than 0 under the point, not only the rectangle.
    bool AlphaHit() const { return FAlphaHit; }
    void SetAlphaHit(bool v) { FAlphaHit = v; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool v);
    // Only layers with mouse events are hit and handed to the mouse handlers.
    bool MouseEvents() const { return FMouseEvents; }
    void SetMouseEvents(bool v) { FMouseEvents = v; }

    // Position in the stacking order, 0 at the back; a new index outside the collection goes
    // to the nearest end.
    int Index() const;
    void SetIndex(int index);
    void BringToFront();
    void SendToBack();
    // The canvas repaints (also after writing to the bitmap through a kept reference).
    void Changed();
    // Another value after every Bitmap() and Changed(), and never the same for two layers: while
    // it stays, the bitmap is as it was when it was read.
    uint64_t PixelStamp() const { return FPixelStamp; }
    // The picture, with its premultiplied form when that was made (else only its memory); the
    // layer is left empty.
    TLayerPicture TakePicture();
    // Shows Picture, and draws it with its premultiplied form when it has one, which must be
    // that of its bitmap, with the row extents of the bitmap. Picture gets the memory the layer
    // had.
    void SetPicture(TLayerPicture&& picture);

    TLayerCollection* LayerCollection() const { return FCollection; }

  private:
    friend class TLayerCollection;
    friend class TImage32;
    explicit TBitmapLayer(TLayerCollection* owner) : FCollection(owner) {}
    // The canvas repaints where the layer is shown; Pixels: the bitmap itself changed.
    void Touch(bool pixels);
    // The bitmap with its colours multiplied by alpha, made when first drawn after a change.
    const TColor32* Premultiplied() const;

    TLayerCollection* FCollection;
    TBitmap32 FBitmap;
    mutable std::vector<TColor32, TNoInitAllocator<TColor32>> FPremultiplied;
    mutable std::vector<TRowExtent> FRows;
    mutable int64_t FOpaquePixels = 0; // in the rows' longest opaque runs
    mutable bool FPremultipliedValid = false;
    uint64_t FPixelStamp = 0;
    TFloatRect FLocation;
    int FTag = 0;
    bool FScaled = false;
    bool FAlphaHit = false;
    bool FVisible = true;
    bool FMouseEvents = false;
    TDrawMode FDrawMode = dmOpaque;
};

// The layers of one canvas in stacking order; it owns them.
class TLayerCollection {
  public:
    ~TLayerCollection();
    TLayerCollection(const TLayerCollection&) = delete;
    TLayerCollection& operator=(const TLayerCollection&) = delete;

    int Count() const { return int(FItems.size()); }
    // Raises std::out_of_range for an index outside the collection (so does Delete).
    TBitmapLayer* Items(int index) const { return FItems.at(size_t(index)); }
    TBitmapLayer* operator[](int index) const { return Items(index); }
    // A new layer on top of all others.
    TBitmapLayer* Add();
    void Delete(int index);
    void Clear();
    // The topmost visible layer with mouse events that is hit at page-bitmap pixel (X, Y), or
    // none.
    TBitmapLayer* HitTest(int X, int Y) const;

    TImage32* Owner() const { return FOwner; }

  private:
    friend class TBitmapLayer;
    friend class TImage32;
    explicit TLayerCollection(TImage32* owner) : FOwner(owner) {}
    void Remove(TBitmapLayer* layer);
    TBitmapLayer* HitTestAt(int px, int py, int cx, int cy) const;

    TImage32* FOwner;
    std::vector<TBitmapLayer*> FItems;
    // The premultiplied copies of layers deleted since the last paint, for new layers to fill
    // (a page's layers are made again when the page is shown); the paint frees what is left.
    mutable std::vector<std::vector<TColor32, TNoInitAllocator<TColor32>>> FSparePremultiplied;
    static constexpr size_t MaxSpareBytes = 64 << 20;
    TBitmapLayer* FMouseListener = nullptr; // the layer that took the current press
};

// Mouse handlers get page-bitmap coordinates (negative or beyond the page outside it) and the
// layer under the mouse; while a button is held after a press on a layer, that layer.
using TImgMouseEvent =
    std::function<void(TMouseButton Button, TShiftState Shift, int X, int Y, TBitmapLayer* Layer)>;
using TImgMouseMoveEvent =
    std::function<void(TShiftState Shift, int X, int Y, TBitmapLayer* Layer)>;

class TImage32 : public QWidget {
    Q_OBJECT
  public:
    explicit TImage32(QWidget* parent = nullptr);
    ~TImage32() override;

    // The page. Writing through Bitmap() marks the canvas changed.
    TBitmap32& Bitmap();
    const TBitmap32& Bitmap() const { return FBitmap; }
    TLayerCollection Layers{this};

    // Shown around the page.
    QColor Color() const { return FColor; }
    void SetColor(const QColor& c);
    double Scale() const { return FScale; }
    // Values below 0.001 (and NaN) become 0.001.
    void SetScale(double scale);
    TScaleMode ScaleMode() const { return FScaleMode; }
    void SetScaleMode(TScaleMode m);
    TBitmapAlign BitmapAlign() const { return FBitmapAlign; }
    void SetBitmapAlign(TBitmapAlign a);

    // Between BeginUpdate and the matching EndUpdate changes are collected and the widget keeps
    // showing the picture from before; EndUpdate then repaints once.
    void BeginUpdate();
    void EndUpdate();
    void Changed();

    // The page with its visible layers in order, stretched into DestRect of Dest; nothing is
    // drawn outside DestRect. The page bitmap is copied opaque, scaled layers are placed by the
    // same stretch: a layer's left edge lands at DestRect's left + Round(Left · k) and its width
    // is Round(width · k), k being DestRect's width / the page's (likewise vertically).
    void PaintTo(TBitmap32& Dest, const QRect& DestRect) const;
    // A large compose (of PaintTo or the widget) is drawn in parts of whole rows by up to so
    // many threads at once, the calling one among them; one compose at a time uses them, so a
    // compose asked for meanwhile on another thread is drawn by that thread alone. The picture
    // is the same for any number. 0, as at the start, lets each compose's size choose, up to
    // one thread for each processor (at most 8).
    static void SetComposeThreads(int threads);
    // The page pixel under the widget pixel that holds Pos.
    QPoint ControlToBitmap(const QPointF& pos) const;
    // Where the page lies in the widget.
    QRect PageRect() const;

    TImgMouseEvent OnMouseDown;
    TImgMouseMoveEvent OnMouseMove;
    TImgMouseEvent OnMouseUp;
    std::function<void()> OnResize;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    friend class TBitmapLayer;
    friend class TLayerCollection;
    void Press(QMouseEvent* event, TShiftState extra);
    // Something changed: all of the picture, or only page-bitmap pixels Area.
    void Invalidate(bool all, const QRect& area = QRect());
    void Refresh(bool all, const QRect& area);
    void BuildScreen();
    void BuildWholeScreen();
    void BuildScreenPart();
    // The page into PageRect of Target, then the visible layers in order, inside Clip.
    static void Compose(TBitmap32& target, const QRect& pageRect, const QRect& clip,
                        const TBitmap32& page, const std::vector<TBitmapLayer*>& layers,
                        double fallbackScale);
    QPoint BitmapPixelToControl(int px, int py) const;

    TBitmap32 FBitmap;
    QColor FColor{Qt::black};
    double FScale = 1.0;
    TScaleMode FScaleMode = smNormal;
    TBitmapAlign FBitmapAlign = baTopLeft;
    int FUpdateCount = 0;
    // Changes of the running batch: everything, or the page-bitmap area FPendingArea.
    bool FPendingChange = false;
    bool FPendingAll = false;
    QRect FPendingArea;
    // The page composite at page size (with the margin the widget shows), and the widget's
    // picture made from it: widget pixel (x, y) shows FBuffer pixel (FMap[x], FRowMap[y]),
    // FOrigin being the page pixel at FBuffer's (0, 0).
    TBitmap32 FBuffer;
    TBitmap32 FScreen;
    std::vector<int> FMap;
    std::vector<int> FRowMap;
    QPoint FOrigin;
    // FScreen came from FBuffer and the view is as it was, so parts of it can be made again.
    bool FPartial = false;
    // What the next paint makes again: everything, or FDirty of FBuffer, which widget area
    // FDirtyScreen shows.
    bool FAllDirty = true;
    QRect FDirty;
    QRect FDirtyScreen;
};
