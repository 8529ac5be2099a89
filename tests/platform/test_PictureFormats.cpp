/*
 * Checks that LoadPictureFromFile picks its decoder from the file's extension, without regard to
 * case. Unknown extensions, and content that does not match the extension, raise EInvalidGraphic.
 * A loader added with RegisterPictureFormat is used for its extension and listed by PictureFormats
 * until UnregisterPictureFormat removes it.
 */
#include "BmpFile.h"
#include "JpegFile.h"
#include "PictureFormats.h"
#include "PictureTestUtil.h"
#include "Streams.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

TEST(PictureFormats, LoadsByExtensionWithoutRegardToCase) {
    TTempDir dir;
    const TBitmap32 src = PatternBitmap(6, 4);
    SaveBmp32ToFile(src, dir / "a.BMP");
    SaveJpegToFile(src, dir / "b.Jpg", 90);
    SaveJpegToFile(src, dir / "c.jpeg", 90);
    TBitmap32 r;
    LoadPictureFromFile(dir / "a.BMP", r);
    // BMP is lossless, so the loaded picture equals the source; the JPEGs below are checked only
    // for width.
    EXPECT_EQ(r, src);
    for (const char* name : {"b.Jpg", "c.jpeg"}) {
        r = TBitmap32();
        LoadPictureFromFile(dir / name, r);
        EXPECT_EQ(r.Width(), 6) << name;
    }
    // The extension decides, not the content: a BMP named .jpg is bad data.
    SaveBmp32ToFile(src, dir / "d.jpg");
    EXPECT_THROW(LoadPictureFromFile(dir / "d.jpg", r), EInvalidGraphic);
    // An unknown extension, no extension, and an empty one after the dot all raise.
    for (const char* name : {"e.gif", "noext", "f."}) {
        WriteFileBytes(dir / name, "x");
        EXPECT_THROW(LoadPictureFromFile(dir / name, r), EInvalidGraphic) << name;
    }
    EXPECT_THROW(LoadPictureFromFile(dir / "missing.bmp", r), EFOpenError);
}

TEST(PictureFormats, RegisteredLoadersAreUsedAndCanBeRemoved) {
    TTempDir dir;
    WriteFileBytes(dir / "x.tale", "abc");
    RegisterPictureFormat("TALE", "Vimbra Tale", [](TStream& s, TBitmap32& b) {
        // The loader makes a bitmap one row high and as wide as the stream, so the 3-byte file
        // gives 3x1.
        b.SetSize(int(s.Size()), 1, 0xFF0000FF);
    });
    TBitmap32 r;
    LoadPictureFromFile(dir / "x.tale", r);
    EXPECT_EQ(r, TBitmap32(3, 1, 0xFF0000FF));
    bool listed = false;
    for (const auto& f : PictureFormats())
        if (f.Extension == "tale") listed = f.Description == "Vimbra Tale";
    EXPECT_TRUE(listed);
    // It was registered as TALE and is listed and removed as tale, so extensions are matched
    // regardless of case.
    UnregisterPictureFormat("tale");
    EXPECT_THROW(LoadPictureFromFile(dir / "x.tale", r), EInvalidGraphic);
}
