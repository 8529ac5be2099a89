// The figure image editor's pen and brush: the round soft brush tip, and lowering or raising
// a picture's alpha under a tip. Colours are never changed, only alpha.
#pragma once

#include "Bitmap32.h"

// Bitmap becomes the soft brush tip for Size: an odd square (Size 0 and 1 give 3 pixels, 2
// and 3 give 5, 4 gives 5, 5 gives 7) whose weight (alpha, also its grey colour) is 255 at the
// centre and falls linearly to 0 at the radius.
void MakeSoftBrush(TBitmap32& Bitmap, int Size);
// Lowers the alpha of Target under Tip, whose top-left pixel lies on Target's (X, Y): alpha
// A becomes round((255 - W) * A / 255) for the tip weight W. Tip pixels off Target are skipped.
void EraseAlpha(int X, int Y, const TBitmap32& Tip, TBitmap32& Target);
// Raises the alpha the same way: A becomes min(255, W + A).
void PaintAlpha(int X, int Y, const TBitmap32& Tip, TBitmap32& Target);
