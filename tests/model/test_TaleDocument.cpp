/*
 * Tests of the tale document's parts taken one at a time, apart from whole files. Figure records
 * are written to memory streams and read back byte for byte, including how scale and angle round
 * and the sound text, which puts two hexadecimal flag digits before a name. Further tests cover
 * the figure library, which binds one shared picture per name whatever its case, and the page
 * list's ids, copies and deletes. ReadBack checks the leading "!PICT" tag before loading, so each
 * round trip also shows the record was read exactly to its end.
 */
#include "BmpFile.h"
#include "Files.h"
#include "TaleFolderFixture.h"
#include "TestUtil.h"
#include "pngImage32.h"
#include "xTale.h"

#include <gtest/gtest.h>

namespace {
using Document = TaleFolderTest;

// LoadFromStream starts after the "!PICT" tag, so the tag is read here; zero bytes remaining shows
// the load stopped at the record's end.
TFigure ReadBack(const TFigure& f) {
    TMemoryStream m;
    f.SaveToStream(m);
    m.SetPosition(0);
    EXPECT_EQ(ReadTag(m), "!PICT");
    TFigure r;
    r.LoadFromStream(m);
    EXPECT_EQ(m.Remaining(), 0);
    return r;
}
} // namespace

TEST_F(Document, FigureRecordBytes) {
    TFigure f;
    f.FId = 3;
    f.FFile = "cat";
    f.FX = 320;
    f.FY = 240;
    TMemoryStream m;
    f.SaveToStream(m);
    // Fields are a five-byte tag, a four-byte length, then the value: ID___ takes 13 bytes, FILE_
    // 12, and POSIT 17, with 320 = 0x140 and 240 = 0xF0 little-endian. Default scale and angle add
    // no field. The length is passed because the bytes hold zeros.
    EXPECT_EQ(StreamText(m), std::string("!PICTID___\x04\0\0\0\x03\0\0\0FILE_\x03\0\0\0cat"
                                   "POSIT\x08\0\0\0\x40\x01\0\0\xF0\0\0\0",
                                   5 + 13 + 12 + 17));
}

// Scale and angle are stored as hundredths: 1.2 gives 120 (0x78), 45.5 gives 4550 (0x11C6), -30
// gives -3000 (0xFFFFF448). A field is left out when it rounds to the default, as 1.004 gives 100
// and 0.005 gives 0.
TEST_F(Document, FigureRecordRounding) {
    const struct {
        double scale, angle;
        const char* scaleField; // "" when none is written
        const char* angleField;
        double scaleBack, angleBack;
    } cases[] = {
        {1.004, 0, "", "", 1.0, 0},
        {1.2, 45.5, "SCALE\x04\0\0\0\x78\0\0\0", "ANGLE\x04\0\0\0\xC6\x11\0\0", 1.2, 45.5},
        {0.3, -30, "SCALE\x04\0\0\0\x1E\0\0\0", "ANGLE\x04\0\0\0\x48\xF4\xFF\xFF", 0.3, -30},
        {0.125, 0.005, "SCALE\x04\0\0\0\x0C\0\0\0", "", 0.12, 0}, // halves go to the even side
    };
    for (const auto& c : cases) {
        TFigure f;
        f.FFile = "x";
        f.FScale = c.scale;
        f.FAngle = c.angle;
        TMemoryStream m;
        f.SaveToStream(m);
        const std::string bytes = StreamText(m);
        // 13 bytes is tag, length and a four-byte value; the count is needed because the literal
        // holds zero bytes.
        const std::string scaleField(c.scaleField, *c.scaleField ? 13 : 0);
        const std::string angleField(c.angleField, *c.angleField ? 13 : 0);
        // Checking the bare tag name catches an unwanted field whatever value it holds.
        EXPECT_EQ(bytes.find("SCALE") != std::string::npos, !scaleField.empty()) << c.scale;
        if (!scaleField.empty()) {
            EXPECT_NE(bytes.find(scaleField), std::string::npos) << c.scale;
        }
        if (!angleField.empty()) {
            EXPECT_NE(bytes.find(angleField), std::string::npos) << c.angle;
        }
        EXPECT_EQ(bytes.find("ANGLE") != std::string::npos, !angleField.empty()) << c.angle;
        const TFigure r = ReadBack(f);
        EXPECT_DOUBLE_EQ(r.FScale, c.scaleBack);
        EXPECT_DOUBLE_EQ(r.FAngle, c.angleBack);
    }
}

TEST_F(Document, FigureRecordRoundTripAndSoundText) {
    TFigure f;
    f.FId = 9;
    f.FAlias = "kutya";
    f.FFile = "dog";
    f.FSound = "ab";
    f.FSoundFlags = 0x11;
    f.FFlipH = true;
    f.FFlipV = true;
    f.FX = -5;
    f.FY = 700;
    TMemoryStream m;
    f.SaveToStream(m);
    // Flags 0x11 become the two digits "11" ahead of "ab", so the stored text is four bytes long.
    EXPECT_NE(StreamText(m).find(std::string("SOUND\x04\0\0\0" "11ab", 13)), std::string::npos);
    const TFigure r = ReadBack(f);
    EXPECT_EQ(r.FId, 9);
    EXPECT_EQ(r.FAlias, "kutya");
    EXPECT_EQ(r.FFile, "dog");
    EXPECT_EQ(r.FSound, "ab");
    EXPECT_EQ(r.FSoundFlags, 0x11);
    EXPECT_TRUE(r.FFlipH && r.FFlipV);
    EXPECT_EQ(r.FX, -5);
    EXPECT_EQ(r.FY, 700);

    const struct {
        const char* text;
        int flags;
        const char* name;
    } sounds[] = {{"1Fab", 31, "ab"}, {"zzab", 0, "ab"}, {"05", 5, ""}, {"x", 0, ""}};
    for (auto s : sounds) {
        // The preset values show that SplitSoundText overwrites both outputs in every case.
        TSoundFlags flags = 99;
        std::string name = "?";
        SplitSoundText(s.text, flags, name);
        EXPECT_EQ(flags, s.flags) << s.text;
        EXPECT_EQ(name, s.name) << s.text;
    }
}

TEST_F(Document, OlderFigureRecords) {
    // A word without a file is the file; a figure without a sound takes the one named by its id.
    TMemoryStream m;
    WriteTagInt(m, "ID___", 7);
    WriteTagStr(m, "ALIAS", "dog");
    WriteTag(m, "!TEXT"); // the next record stops the figure
    m.SetPosition(0);
    // A figure without a sound field takes the name of its id, 7, from the work folder.
    WriteFileBytes(TempFolder + "7.mp3", "ID3");
    TFigure f;
    f.LoadFromStream(m);
    EXPECT_EQ(f.FFile, "dog");
    EXPECT_EQ(f.FAlias, "");
    EXPECT_EQ(f.FSound, "7");
    // 13 for ID___ plus 12 for ALIAS: the reader stops before the "!TEXT" tag rather than
    // consuming it.
    EXPECT_EQ(m.Position(), 13 + 12); // left at the next tag
}

TEST_F(Document, CutFigureRecordRaisesTheReadError) {
    TMemoryStream m;
    WriteTagStr(m, "FILE_", "cat");
    // Dropping the last byte cuts the value "cat" short of its stated length.
    m.SetSize(m.Size() - 1);
    m.SetPosition(0);
    TFigure f;
    EXPECT_THROW(f.LoadFromStream(m), EReadError);
}

TEST_F(Document, FigureLibraryBindsCachedAndFolderPictures) {
    TBitmap32 pic(4, 3, 0x80FF0000);
    SaveBitmap32ToPng(FigureFolder + "Cat.png", pic, nullptr, false);
    TFigure a, b, c, d;
    a.FFile = "cat"; // found without regard to case in the figure folder
    EXPECT_TRUE(a.LoadBitmap());
    EXPECT_EQ(*a.FBitmap, pic);
    EXPECT_TRUE(FileExists(TempFolder + "cat.bmp")); // cached in the work folder
    b.FFile = "cat";
    EXPECT_TRUE(b.LoadBitmap());
    EXPECT_EQ(a.FBitmap, b.FBitmap); // shared
    c.FFile = "CAT";
    c.LoadBitmap();
    EXPECT_EQ(c.FBitmap, a.FBitmap); // one picture, whatever the case of its name
    EXPECT_EQ(FigLibrary.FList.size(), 1u);

    // "../secret" is not a plain name, so the picture placed beside the figure folder is never
    // reached.
    WriteFileBytes(dir / "secret.png", ReadFileBytes(FigureFolder + "Cat.png"));
    d.FFile = "../secret";
    EXPECT_FALSE(d.LoadBitmap());
    EXPECT_TRUE(d.FBitmap->Empty());
    TFigure e;
    e.FFile = "nothing";
    EXPECT_FALSE(e.LoadBitmap());
    TFigure again;
    again.FFile = "nothing";
    // A failed lookup still leaves an empty entry, so a second load of the same name reports
    // success.
    EXPECT_TRUE(again.LoadBitmap()); // the empty entry stays in the library
}

TEST_F(Document, PageList) {
    TxPages& pages = *tale->FPages;
    EXPECT_EQ(pages.Count(), 1);
    EXPECT_EQ(pages.Get(0)->Id, 1);
    EXPECT_EQ(pages.Get(0)->PageThumb.Pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(pages.Get(1), nullptr);
    // Add raises MaxPageId only to a larger id: 2 becomes 5, then adding 1 leaves it at 5.
    MaxPageId = 2;
    pages.Add(5);
    EXPECT_EQ(MaxPageId, 5);
    pages.Add(1);
    EXPECT_EQ(MaxPageId, 5);

    TPageRec* src = pages.Get(0);
    src->BackFile = "sea";
    src->Content.WriteBuffer("abc", 3);
    src->SoundNames.Add("s1");
    src->PageThumb.SetPixel(0, 0, 0xFF000000);
    pages.CopyPage(0, 1);
    TPageRec* dst = pages.Get(1);
    EXPECT_EQ(dst->Id, 5);
    EXPECT_EQ(dst->BackFile, "sea");
    EXPECT_EQ(StreamText(dst->Content), "abc");
    // Changing the source after the copy shows that content and sound names were copied, not
    // shared.
    src->Content.WriteBuffer("d", 1);
    src->SoundNames.Add("s2");
    EXPECT_EQ(StreamText(dst->Content), "abc");
    EXPECT_EQ(dst->SoundNames.Count(), 1);
    EXPECT_EQ(dst->PageThumb.Pixel(0, 0), 0xFF000000u);
    // Pages are now ids 1, 5, 1; deleting index 0 leaves 5 first.
    pages.Delete(7); // ignored
    pages.Delete(0);
    EXPECT_EQ(pages.Count(), 2);
    EXPECT_EQ(pages.Get(0)->Id, 5);
}

TEST_F(Document, SoundFlagsAreExactlyTwoHexadecimalDigits) {
    // Figure sounds and the page sound store the flags in front of the name alike; anything
    // but hexadecimal digits there, a blank or a control character too, gives flags 0.
    const struct {
        const char* text;
        int flags;
        const char* name;
    } cases[] = {{"1Fab", 0x1F, "ab"}, {"fFab", 0xFF, "ab"}, {"1 ab", 0, "ab"},
                 {"f\tab", 0, "ab"}, {" 1ab", 0, "ab"},   {"1\x01zz", 0, "zz"}};
    // Each text goes through both the figure reader and the page's "!SND_" reader, which must
    // agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TMemoryStream m;
        WriteTagStr(m, "SOUND", c.text);
        m.SetPosition(0);
        TFigure f;
        f.LoadFromStream(m);
        EXPECT_EQ(f.FSoundFlags, c.flags);
        EXPECT_EQ(f.FSound, c.name);

        TPageRec& page = *tale->FPage;
        page.Content.Clear();
        WriteTagStr(page.Content, "!SND_", c.text);
        tale->LoadPage();
        EXPECT_EQ(page.SoundFlags, c.flags);
        EXPECT_EQ(page.SoundName, c.name);
    }
}
