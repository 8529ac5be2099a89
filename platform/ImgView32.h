// The scrolling, zooming picture view of the figure image editor, and the slider gauges
// beside it. The view shows one 32-bit picture blended by its alpha over a background its
// owner paints, with nearest-neighbour display at any scale.
#pragma once

#include "Bitmap32.h"
#include "Image32.h"

#include <QAbstractScrollArea>
#include <QPoint>
#include <QSlider>
#include <functional>
#include <string>

// Paint stages, in drawing order: the owner's background, the picture, the owner's overlay.
enum TImgViewStage { psBackground = 0, psBitmap = 1, psOverlay = 2 };

class TImgView32 : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit TImgView32(QWidget* parent = nullptr);

    // The picture. After writing to it through Bitmap(), call Changed().
    TBitmap32& Bitmap() { return FBitmap; }
    const TBitmap32& Bitmap() const { return FBitmap; }
    // The picture has a new size or new pixels: scroll ranges and the view follow.
    void Changed();

    // View pixels per picture pixel; values below 0.01 (and NaN) become 0.01.
    float Scale() const { return FScale; }
    void SetScale(float scale);

    // Where the picture's origin lies in the view, always on a whole view pixel, so that the
    // rounding rule below reaches every picture pixel at 1:1. A picture narrower (lower)
    // than the viewport is centred in it; a larger one starts at minus the scroll position.
    float OffsetHorz() const;
    float OffsetVert() const;
    // The view scrolls by (Dx, Dy) view pixels within its range: the picture moves by
    // (-Dx, -Dy).
    void Scroll(int Dx, int Dy);

    // A view point (X, Y) is the picture point (round((X - OffsetHorz) / Scale), ...); a
    // picture point (x, y) the view point (round(x * Scale + OffsetHorz), ...); rounding
    // goes to the nearest, halves to even.
    QPoint ViewToBitmap(int X, int Y) const;
    QPoint BitmapToView(int x, int y) const;
    // The viewport, the view without its scroll bars, in view coordinates.
    QRect GetViewportRect() const;

    // The text the owner keeps with the view (the editor's save path).
    std::string Hint;

    // The system cursor over the viewport: hidden (the owner draws its own) or the arrow.
    void SetCursorHidden(bool hidden);

    // Draws the view as shown into Buffer (sized to the viewport): the background stage,
    // then the picture blended by its alpha, then the overlay stage.
    void PaintTo(TBitmap32& buffer) const;

    // Called with the view buffer for psBackground (without a handler the buffer is filled
    // with the background colour) and psOverlay.
    std::function<void(TBitmap32& Buffer, int StageNum)> OnPaintStage;
    // Mouse coordinates are view coordinates.
    std::function<void(TMouseButton Button, TShiftState Shift, int X, int Y)> OnMouseDown;
    std::function<void(TShiftState Shift, int X, int Y)> OnMouseMove;
    std::function<void(TMouseButton Button, TShiftState Shift, int X, int Y)> OnMouseUp;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void UpdateScrollBars();

    TBitmap32 FBitmap;
    float FScale = 1.0f;
    mutable TBitmap32 FBuffer;
};

// A slider gauge: a position within a range, and a notice on every change of position.
class TGaugeBar : public QSlider {
    Q_OBJECT
  public:
    // A vertical gauge has its minimum at the top.
    explicit TGaugeBar(Qt::Orientation orientation, QWidget* parent = nullptr);
    int Position() const { return value(); }
    // Kept within the range; a change runs OnChange.
    void SetPosition(int position) { setValue(position); }
    std::function<void()> OnChange;
};
