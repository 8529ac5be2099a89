// The canvas's mouse handlers of the tale: the one unit of the tale model that the player
// builds differently, without the editing tools (VIMBRA_PLAYER).
#include "xTale.h"

#include "SysUtils.h"
#include "System.h"

#include <QPoint>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {
// A figure centre moved by the mouse, kept within the stored integers.
int32_t Clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}
} // namespace

// No error leaves the canvas's mouse handlers: an edit whose picture cannot be made leaves the
// figure as it was, and anything else ends the press or drag where it failed.
void TxTale::MouseDown(TMouseButton, TShiftState, int x, int y, TBitmapLayer* layer) try {
    FFigure = nullptr;
    FDownPos = {x, y};
    if (layer) FFigure = FigureById(layer->Tag());
    if (FFigure) {
        TFigure& f = *FFigure;
        switch (FTool) {
        case ttPoint:
            FStartPos = {f.FX, f.FY};
            FDragging = AttachedTale == nullptr;
            break;
#ifndef VIMBRA_PLAYER
        case ttToFront:
            layer->BringToFront();
            break;
        case ttToBack:
            layer->SendToBack();
            break;
        case ttZoomIn:
        case ttZoomOut: {
            const double old = f.FScale;
            f.FScale = FTool == ttZoomIn ? std::min(old * 1.2, 3.0) : std::max(old / 1.2, 0.3);
            if (!RenderFigure(&f)) f.FScale = old;
            break;
        }
        case ttMirror:
        case ttFlip: {
            bool& flip = FTool == ttMirror ? f.FFlipH : f.FFlipV;
            flip = !flip;
            if (!RenderFigure(&f)) flip = !flip;
            break;
        }
        case ttRotate:
            FStartPos = {f.FX, f.FY};
            FStartAngle = f.FAngle;
            FStartMouseAngle = VectorAngle(double(x) - f.FX, double(y) - f.FY);
            FDragging = true;
            break;
        case ttErase:
            StopSound();
            DeleteFigure(layer->Index());
            FFigure = nullptr;
            break;
#endif
        default:
            break;
        }
    }
#ifndef VIMBRA_PLAYER
    if (!layer && FTool == ttErase) ClearBackground();
    if (FTool != ttPoint && FTool != ttRecord) SetModified(true);
#endif
} catch (const std::exception&) {
    FDragging = false;
}

void TxTale::MouseMove(TShiftState shift, int x, int y, TBitmapLayer*) try {
    if (!(shift & ssLeft) || !FFigure || !FDragging) return;
    TFigure& f = *FFigure;
    if (FTool == ttPoint) {
        f.FX = Clamp32(int64_t(x) - FDownPos.X + FStartPos.X);
        f.FY = Clamp32(int64_t(y) - FDownPos.Y + FStartPos.Y);
        if (TBitmapLayer* layer = LayerById(f.FId)) {
            const TFloatRect r = layer->Location();
            const float w = r.Right - r.Left, h = r.Bottom - r.Top;
            layer->SetLocation({f.FX - w / 2, f.FY - h / 2, f.FX + w / 2, f.FY + h / 2});
        }
        SetModified(true);
    }
#ifndef VIMBRA_PLAYER
    else if (FTool == ttRotate) {
        const double old = f.FAngle;
        f.FAngle = VectorAngle(double(x) - FStartPos.X, double(y) - FStartPos.Y) + FStartAngle -
                   FStartMouseAngle;
        if (shift & ssShift) f.FAngle = double(Round(f.FAngle / 45)) * 45;
        if (!RenderFigure(&f)) f.FAngle = old;
        SetModified(true);
    }
#endif
} catch (const std::exception&) {
    FDragging = false;
}

void TxTale::MouseUp(TMouseButton, [[maybe_unused]] TShiftState shift, int x, int y,
                     TBitmapLayer*) try {
    if (FTool == ttPoint) {
#ifndef VIMBRA_PLAYER
        if (FDragging && FFigure && FImage) {
            if (TBitmapLayer* layer = LayerById(FFigure->FId)) {
                const TFloatRect r = layer->Location();
                const float w = float(FImage->Bitmap().Width());
                const float h = float(FImage->Bitmap().Height());
                // Not even touching the page: the figure was taken off it.
                if (r.Right < 0 || r.Left > w || r.Bottom < 0 || r.Top > h) {
                    DeleteFigure(layer->Index());
                    FFigure = nullptr;
                }
            }
        }
#endif
        if (x == FDownPos.X && y == FDownPos.Y && FFigure) PlayFigureSound();
    }
#ifndef VIMBRA_PLAYER
    if (FTool == ttRotate && FFigure && FFigure->FAngle > 360) FFigure->FAngle -= 360;
    if (FTool == ttRecord && FFigure) {
        if (!SoundInputPresent || !SoundInputPresent()) return;
        const int32_t id = FFigure->FId;
        const int32_t pageId = FPage ? FPage->Id : 0;
        std::string name = FFigure->FSound.empty() ? IntToStr(id) : FFigure->FSound;
        TSoundFlags flags = FFigure->FSoundFlags;
        // The middle of the control: half its width and height (QRect::center is one pixel
        // short of it in each direction for even sizes).
        const QPoint centre =
            FImage ? FImage->mapToGlobal(QPoint(FImage->width() / 2, FImage->height() / 2))
                   : QPoint();
        const int result = RecordSound(name, flags, centre);
        // The dialog ran the event loop: the figure is looked up again on the page it was
        // pressed on, and a result whose figure or page has gone is dropped.
        FFigure = FPage && FPage->Id == pageId ? FigureById(id) : nullptr;
        if (FFigure && result == 1) {
            FFigure->FSound = name;
            FFigure->FSoundFlags = flags;
            if (flags & sfAutoPlay) {
                // One sound of a page starts by itself.
                if (FPage) FPage->SoundFlags &= TSoundFlags(~sfAutoPlay);
                for (auto& other : FFigures)
                    if (other.get() != FFigure) other->FSoundFlags &= TSoundFlags(~sfAutoPlay);
            }
            SetModified(true);
        } else if (FFigure && result == 7) {
            FFigure->FSound.clear();
            FFigure->FSoundFlags = 0;
            SetModified(true);
        }
    }
    if (FTool != ttPoint) {
        if (shift & ssShift) {
            FStickyTool = true;
        } else {
            FTool = ttPoint;
            FStickyTool = false;
        }
    }
#endif
    FDragging = false;
    if (FFigure) RenderFigure(FFigure);
} catch (const std::exception&) {
    FDragging = false;
}
