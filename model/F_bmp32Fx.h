// Pixel operations on 32-bit ARGB figure pictures: the mirrored, flipped, scaled and rotated
// figure of the page, and the colour-key transparency of the figure image editor.
#pragma once

#include "Bitmap32.h"

// Dest := Source mirrored (FlipH), flipped (FlipV), scaled by Scale and turned by Angle
// degrees (counter-clockwise on the screen) about its centre, with nearest-neighbour
// sampling. Dest is sized to hold the whole result and is transparent outside it; Source and
// Dest may be the same bitmap. A Scale that is not above 0, or an angle that is not a
// number, gives an empty Dest.
void RotateFlipScale(const TBitmap32& Source, TBitmap32& Dest, bool FlipH, bool FlipV, float Angle,
                     float Scale);
// The size RotateFlipScale gives Dest for a Source of Width x Height (0 x 0 where Dest is
// empty); false when the result is too large for any bitmap.
bool TransformedSize(int Width, int Height, float Angle, float Scale, int64_t& DestWidth,
                     int64_t& DestHeight);

// Pixels equal to KeyColor (alpha included) get alpha 0, all others alpha 255.
void MakeColorTransparent(TBitmap32& Bitmap, TColor32 KeyColor);

// Pixels equal to KeyColor get alpha 0; the others keep theirs.
void ClearColorAlpha(TBitmap32& Bitmap, TColor32 KeyColor);
// MakeColorTransparent with the top-left pixel as the key.
void MakeCornerColorTransparent(TBitmap32& Bitmap);
