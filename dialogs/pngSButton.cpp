// The glyph button: its glyph cells, states, mouse handling and painting.
#include "pngSButton.h"

#include "Bitmap32.h"
#include "CodePage.h"
#include "Streams.h"
#include "SysUtils.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace {

// A rectangle as the frame code walks it: right and bottom are exclusive.
struct TRect {
    // Right and Bottom lie one past the last pixel, so the width is Right - Left: {0, 0, 25, 25}
    // covers a 25-pixel square.
    int Left, Top, Right, Bottom;
};

enum TSides { sdTopLeft = 1, sdBottomRight = 2 };

// One line of an edge on the chosen sides: top-left in Light, bottom-right in Dark.
void DrawEdgeLine(QPainter& p, const TRect& r, int sides, const QColor& light, const QColor& dark) {
    // An empty or inverted rectangle, as a tiny button can leave after DrawFrame's insets, draws
    // nothing.
    if (r.Right <= r.Left || r.Bottom <= r.Top) return;
    if (sides & sdTopLeft) {
        p.fillRect(r.Left, r.Top, r.Right - r.Left, 1, light);
        p.fillRect(r.Left, r.Top, 1, r.Bottom - r.Top, light);
    }
    // These lines are drawn after the top-left ones, so when both sides are asked, the dark colour
    // takes the top-right and bottom-left corner pixels.
    if (sides & sdBottomRight) {
        p.fillRect(r.Left, r.Bottom - 1, r.Right - r.Left, 1, dark);
        p.fillRect(r.Right - 1, r.Top, 1, r.Bottom - r.Top, dark);
    }
}

void FillRect(QPainter& p, const TRect& r, const QBrush& brush) {
    if (r.Right > r.Left && r.Bottom > r.Top)
        p.fillRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, brush);
}

// The frame of a flat or raised button, raised or sunken, with the face of a raised one; gives
// the rectangle left inside it.
TRect DrawFrame(QPainter& p, const QPalette& pal, TRect r, bool flat, bool hot, bool pressed) {
    // Each DrawEdgeLine call below uses one colour only: Light for sdTopLeft and Dark for
    // sdBottomRight. The other colour argument is ignored.
    const QColor face = pal.color(QPalette::Button);
    const QColor highlight = pal.color(QPalette::Light);
    const QColor light3d = pal.color(QPalette::Midlight);
    const QColor shadow = pal.color(QPalette::Dark);
    const QColor darkShadow = pal.color(QPalette::Shadow);
    // A flat button has no frame at rest and a one-pixel raised ring when hot. Neither shrinks the
    // rectangle, so the content area is the whole button.
    if (flat) {
        if (pressed) {
            DrawEdgeLine(p, r, sdTopLeft, darkShadow, light3d);   // sunken inner
            DrawEdgeLine(p, r, sdBottomRight, shadow, highlight); // sunken outer
            r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
        } else if (hot) {
            DrawEdgeLine(p, r, sdBottomRight, light3d, darkShadow); // raised outer
            DrawEdgeLine(p, r, sdTopLeft, highlight, shadow);       // raised inner
        }
    } else if (pressed) {
        DrawEdgeLine(p, r, sdTopLeft, darkShadow, light3d);
        DrawEdgeLine(p, r, sdBottomRight, shadow, highlight);
        r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
        DrawEdgeLine(p, r, sdTopLeft, shadow, highlight);
        FillRect(p, {r.Left + 1, r.Top + 1, r.Right, r.Bottom}, face);
        r.Left += 1;
        r.Top += 1;
    } else {
        DrawEdgeLine(p, r, sdBottomRight, light3d, darkShadow);
        DrawEdgeLine(p, r, sdTopLeft, highlight, shadow);
        r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
        DrawEdgeLine(p, r, sdBottomRight, highlight, shadow);
        FillRect(p, {r.Left, r.Top, r.Right - 1, r.Bottom - 1}, face);
        r.Right -= 1;
        r.Bottom -= 1;
    }
    return r;
}

} // namespace

TPngSButton::TPngSButton(QWidget* parent) : QWidget(parent) {
    // The checker colours are read from the application palette once, here, and are kept when the
    // palette changes later.
    const QPalette pal = QApplication::palette();
    FDownColor1 = pal.color(QPalette::Light);
    FDownColor2 = pal.color(QPalette::Button);
    resize(25, 25);
    UpdateOpacity();
    // With one glyph this yields "1111": only the first digit fits the count, and the other states
    // take the defaults for a single image.
    SetGlyphOrder("1234");
}

TPngSButton::~TPngSButton() = default;

// ---- Glyph ----------------------------------------------------------------------------------

void TPngSButton::ApplyGlyph(const QImage& picture) {
    FGlyph = picture.convertToFormat(QImage::Format_ARGB32);
    int n = 1;
    if (FGlyph.height() > 0) {
        // The image count is the width-to-height ratio, rounded: a 64 x 16 strip gives 4 and a 48
        // x 16 strip gives 3. A ratio above 4 falls back to one image, and a ratio of 0 becomes 1
        // in SetNumGlyphs.
        const int64_t ratio = Round(double(FGlyph.width()) / FGlyph.height());
        if (ratio <= 4) n = int(ratio);
    }
    SetNumGlyphs(n);
    Invalidate();
}

void TPngSButton::SetGlyph(const QImage& picture) {
    if (picture.isNull()) return;
    ApplyGlyph(picture);
}

void TPngSButton::SetGlyph(const TBitmap32& bitmap) {
    QImage picture = bitmap.ToImage().convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull()) return;
    // A bitmap has no alpha of its own: its bottom-left colour marks the transparent pixels.
    const QRgb key = qRgb(qRed(picture.pixel(0, picture.height() - 1)),
                          qGreen(picture.pixel(0, picture.height() - 1)),
                          qBlue(picture.pixel(0, picture.height() - 1)));
    // Alpha is forced opaque before the comparison, so only the colour decides. Matching pixels
    // become a fully transparent 0 and all the others become opaque.
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb opaque = line[x] | 0xFF000000u;
            line[x] = opaque == key ? 0u : opaque;
        }
    }
    ApplyGlyph(picture);
}

bool TPngSButton::LoadGlyph(TStream& stream) {
    // The rest of the stream is read in one piece. An empty rest, or one above INT32_MAX bytes, is
    // refused before anything is read.
    const int64_t size = stream.Remaining();
    if (size <= 0 || size > INT32_MAX) return false;
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    stream.ReadBuffer(data.data(), size);
    QImage picture;
    if (!picture.loadFromData(data, "PNG")) return false;
    ApplyGlyph(picture);
    return true;
}

void TPngSButton::SetNumGlyphs(int value) {
    // Zero and negative counts become 1, so the division by FNumGlyphs in Paint always has a
    // positive divisor.
    if (value <= 0) value = 1;
    if (value != FNumGlyphs) {
        const std::string order = GlyphOrder();
        // The cells are cleared so that the saved order no longer equals GlyphOrder(), and
        // SetGlyphOrder does not return early. It then fits the order to the new count: "1234"
        // with 2 images becomes "1221".
        FGlyphCells.fill(0);
        FNumGlyphs = value;
        SetGlyphOrder(order);
    }
    Invalidate();
}

std::string TPngSButton::GlyphOrder() const {
    std::string s(4, '0');
    for (size_t k = 0; k < 4; ++k)
        s[k] = char('0' + FGlyphCells[k]);
    return s;
}

void TPngSButton::SetGlyphOrder(const std::string& value) {
    if (value == GlyphOrder()) return;
    const std::string s = value.substr(0, size_t(FNumGlyphs));
    // Defaults: up shows image 1; down and disabled show image 3 when there are three or more
    // images, and otherwise the last image; hot shows image 4 only when there are four.
    const int downDefault = FNumGlyphs >= 3 ? 3 : FNumGlyphs;
    const std::array<int, 4> defaults{1, downDefault, downDefault, FNumGlyphs == 4 ? 4 : 1};
    for (size_t k = 0; k < 4; ++k) {
        if (k < s.size() && s[k] >= '0' && s[k] <= '9')
            FGlyphCells[k] = s[k] - '0';
        else
            FGlyphCells[k] = defaults[k];
    }
    Invalidate();
}

// ---- Properties -----------------------------------------------------------------------------

void TPngSButton::SetEnabled(bool value) {
    FEnabled = value;
    // A disabled button drops its hot look. CMMouseEnter ignores the mouse until the button is
    // enabled again, so the hot look returns only on a fresh enter.
    if (!value) FHot = false;
    Invalidate();
}

void TPngSButton::SetDown(bool value) {
    // UpdateDownState also raises the other buttons of the group. For a grouped button the latch
    // is then set straight to Value, which overrides any toggle it applied.
    UpdateDownState(value);
    if (FGroupIndex > 0) {
        FLatched = value;
        FDown = value;
    }
    Invalidate();
}

void TPngSButton::SetAllowAllUp(bool value) {
    FAllowAllUp = value;
    if (FAutoRefresh) PaintNow();
}

void TPngSButton::SetGroupIndex(int value) {
    FGroupIndex = value;
    if (value == 0) {
        FLatched = false;
        FDown = false;
        FPressing = false;
    }
    if (FAutoRefresh) PaintNow();
}

void TPngSButton::SetFlat(bool value) {
    FFlat = value;
    UpdateOpacity();
    Invalidate();
}

void TPngSButton::SetTransparent(bool value) {
    FTransparent = value;
    UpdateOpacity();
    Invalidate();
}

void TPngSButton::SetFilledDown(bool value) {
    FFilledDown = value;
    Invalidate();
}

void TPngSButton::SetLayout(TButtonLayout value) {
    FLayout = value;
    Invalidate();
}

void TPngSButton::SetMargin(int value) {
    FMargin = value < 0 ? -1 : value;
    Invalidate();
}

void TPngSButton::SetSpacing(int value) {
    FSpacing = value < 0 ? -1 : value;
    Invalidate();
}

void TPngSButton::SetFontColorActive(const QColor& value) {
    FFontColorActive = value;
    if (FHot) Invalidate();
}

void TPngSButton::SetFontColorDisabled(const QColor& value) {
    FFontColorDisabled = value;
    if (!FEnabled) Invalidate();
}

void TPngSButton::SetCaption(const std::string& value) {
    FCaption = value;
    Invalidate();
}

QColor TPngSButton::Color() const {
    if (FColor.isValid()) return FColor;
    if (const QWidget* p = parentWidget()) return p->palette().color(p->backgroundRole());
    return palette().color(QPalette::Button);
}

void TPngSButton::SetColor(const QColor& value) {
    FColor = value;
    Invalidate();
}

// A transparent flat button draws straight over its parent; any other covers its whole rectangle.
void TPngSButton::UpdateOpacity() {
    // Qt then skips clearing the area behind the widget. This holds because Paint fills the whole
    // rectangle whenever the button is not both flat and transparent.
    setAttribute(Qt::WA_OpaquePaintEvent, !FTransparent && !FFlat);
}

void TPngSButton::Invalidate() {
    update();
}

void TPngSButton::PaintNow() {
    repaint();
}

// ---- Down state and the group ---------------------------------------------------------------

void TPngSButton::UpdateDownState(bool pressing) {
    if (pressing) {
        FDown = true;
        // Every TPngSButton child of the parent is told, this button included. CMButtonPressed
        // raises the other buttons of the group and copies this button's AllowAllUp to each of
        // them.
        if (FGroupIndex > 0 && parentWidget()) {
            for (QObject* child : parentWidget()->children()) {
                if (auto* b = qobject_cast<TPngSButton*>(child))
                    b->CMButtonPressed(FGroupIndex, this);
            }
        }
    } else {
        // On release, a button outside any group never latches, so it springs back up. A grouped
        // button released over itself latches, or unlatches only when AllowAllUp allows it. When
        // released elsewhere, its latch is kept.
        if (FGroupIndex == 0) {
            FLatched = false;
        } else if (FHot) {
            if (!FLatched)
                FLatched = true;
            else if (FAllowAllUp)
                FLatched = false;
        }
        FDown = FLatched;
    }
    PaintNow();
}

void TPngSButton::CMButtonPressed(int groupIndex, TPngSButton* sender) {
    if (groupIndex != FGroupIndex || !sender) return;
    // The sender's FDown was already set by UpdateDownState, so every other member of the group is
    // raised and unlatched.
    if (sender != this && sender->FDown) {
        FDown = false;
        FLatched = false;
        PaintNow();
    }
    FAllowAllUp = sender->FAllowAllUp;
}

void TPngSButton::Click() {
    if (FEnabled) emit OnClick();
}

// ---- Mouse ----------------------------------------------------------------------------------

void TPngSButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !FEnabled) return;
    FPressing = true;
    FHot = true;
    UpdateDownState(true);
    PaintNow();
}

// Only the left button, which alone presses the button, releases it and clicks.
void TPngSButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !FEnabled) return;
    FPressing = false;
    UpdateDownState(false);
    // Handlers of OnClick may destroy the button; the QPointer then turns null and the repaint is
    // skipped.
    const QPointer<TPngSButton> self(this);
    // The button clicks only when released while still over it; a press dragged off and released
    // elsewhere does nothing.
    if (FHot) emit OnClick();
    if (self) PaintNow();
}

// Qt holds back enter and leave while the mouse is grabbed by a press, so a press dragged off
// the button and back is followed here.
void TPngSButton::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!FPressing) return;
    const bool inside = rect().contains(event->position().toPoint());
    if (inside)
        CMMouseEnter();
    else
        CMMouseLeave();
}

void TPngSButton::enterEvent(QEnterEvent*) {
    CMMouseEnter();
}

void TPngSButton::leaveEvent(QEvent*) {
    CMMouseLeave();
}

void TPngSButton::CMMouseEnter() {
    if (FEnabled && !FHot) {
        FHot = true;
        Invalidate();
    }
}

void TPngSButton::CMMouseLeave() {
    if (FEnabled && FHot) {
        FHot = false;
        Invalidate();
    }
}

// ---- Painting -------------------------------------------------------------------------------

void TPngSButton::paintEvent(QPaintEvent*) {
    Paint();
}

void TPngSButton::Paint() {
    if (!isVisible()) return;
    QPainter p(this);
    if (!(FTransparent && FFlat)) p.fillRect(rect(), Color());

    const QPalette& pal = palette();
    const QColor face = pal.color(QPalette::Button);
    // The button is drawn sunken when latched, or when held down with the mouse still over it.
    const bool pressed = FLatched || (FDown && FHot);
    TRect r = DrawFrame(p, pal, {0, 0, width(), height()}, FFlat, FHot, pressed);

    // The 8 x 8 checker is made on first use and then cached, so later DownColor changes do not
    // reach it.
    if (FLatched && FFilledDown) {
        if (FDownPattern.isNull()) {
            FDownPattern = QImage(8, 8, QImage::Format_ARGB32);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    FDownPattern.setPixelColor(x, y, (x + y) % 2 == 0 ? FDownColor2 : FDownColor1);
        }
        FillRect(p, r, QBrush(FDownPattern));
    } else if (!FFlat && Color() != face) {
        FillRect(p, r, Color());
    }

    const int cx = r.Right - r.Left;
    const int cy = r.Bottom - r.Top;
    const int gx = FGlyph.isNull() ? 0 : FGlyph.width() / FNumGlyphs;
    const int gy = FGlyph.isNull() ? 0 : FGlyph.height();
    const QString text = CpToQ(FCaption);
    const QFontMetrics fm(font());
    const int tx = text.isEmpty() ? 0 : fm.horizontalAdvance(text);
    const int ty = text.isEmpty() ? 0 : fm.height();

    const bool horizontal = FLayout == blGlyphLeft || FLayout == blGlyphRight;
    // Across the layout axis both are centred.
    int glyphX, glyphY, textX, textY;
    // References let one set of formulas serve both layouts. With the glyph left or right, across
    // is Y and along is X; otherwise it is the reverse. Each of the four positions is assigned
    // once through them.
    int& glyphAcross = horizontal ? glyphY : glyphX;
    int& textAcross = horizontal ? textY : textX;
    int& glyphAlong = horizontal ? glyphX : glyphY;
    int& textAlong = horizontal ? textX : textY;
    const int c = horizontal ? cx : cy;
    const int g = horizontal ? gx : gy;
    const int t = horizontal ? tx : ty;
    // The glyph and text are centred across, with an odd spare pixel going before them: cy 22 and
    // a glyph 16 high give (22 - 16 + 1) / 2 = 3.
    glyphAcross = ((horizontal ? cy : cx) - (horizontal ? gy : gx) + 1) / 2;
    textAcross = ((horizontal ? cy : cx) - (horizontal ? ty : tx) + 1) / 2;

    int s = text.isEmpty() || FGlyph.isNull() ? 0 : FSpacing;
    int m = FMargin;
    if (m == -1 && s == -1) {
        m = (c - g - t) / 3;
        s = m;
    } else if (m == -1) {
        m = (c - (g + s + t) + 1) / 2;
    } else if (s == -1) {
        s = (c - (m + g) - t) / 2;
    }
    if (FLayout == blGlyphLeft || FLayout == blGlyphTop) {
        glyphAlong = m;
        textAlong = m + g + s;
    } else {
        glyphAlong = c - m - g;
        textAlong = glyphAlong - s - t;
    }
    const int shift = pressed ? 1 : 0;
    glyphX += r.Left + shift;
    glyphY += r.Top + shift;
    textX += r.Left + shift;
    textY += r.Top + shift;

    // The states follow GlyphOrder: 1 up, 2 down, 3 disabled, 4 hot. Disabled outranks the others,
    // and down outranks hot.
    int state = 1;
    if (!FEnabled)
        state = 3;
    else if (FDown || (FPressing && FHot))
        state = 2;
    else if (FHot)
        state = 4;

    const int n = FGlyphCells[size_t(state - 1)];
    if (n > 0 && !FGlyph.isNull()) {
        if (FNumGlyphs == 1) {
            p.drawImage(glyphX, glyphY, FGlyph);
        } else {
            // Clipping to one cell and shifting the strip left by whole cells shows image n: with
            // 16-pixel cells, n 3 draws the strip 32 pixels to the left.
            p.save();
            p.setClipRect(glyphX, glyphY, gx, gy);
            p.drawImage(glyphX - gx * (n - 1), glyphY, FGlyph);
            p.restore();
        }
    }

    if (!text.isEmpty()) {
        p.setBrush(Qt::NoBrush);
        QColor color = pal.color(QPalette::WindowText);
        if (state == 3)
            color = FFontColorDisabled;
        else if (state == 4)
            color = FFontColorActive;
        p.setPen(color);
        p.setFont(font());
        p.drawText(QRect(textX, textY, tx, ty), Qt::AlignCenter | Qt::TextSingleLine, text);
    }
}
