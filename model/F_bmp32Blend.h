// 32-bit pictures with alpha made flat or small: laid on a solid colour (content thumbnails,
// backgrounds saved as JPEG) and cut down to their visible part (figures the editor saves).
#pragma once

#include "Bitmap32.h"

// Dest becomes Source laid on BackColor, every pixel opaque (what a 24-bit file keeps). A
// Dest of 0 x 0 takes Source's size; a Dest with a size keeps it and samples Source by
// nearest neighbour. Source and Dest may be the same bitmap.
void BlendToBitmap(const TBitmap32& Source, TBitmap32& Dest, TColor BackColor);

// Dest becomes the smallest rectangle of Source holding every pixel with alpha above 3, or
// empty when there is none. Source and Dest may be the same bitmap.
void CropToOpaque(const TBitmap32& Source, TBitmap32& Dest);

// The content managers' thumbnail of a picture: scaled to 64 pixels wide, or 48 high when it
// is narrower than 4 : 3, keeping its proportion (each side at least 1), and laid on light
// grey. Empty for an empty picture.
TBitmap32 ManagerThumbnail(const TBitmap32& picture);
