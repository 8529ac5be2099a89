// The content screen's file work on a small program folder: language files and flags, the
// picture lists, the words and topics written to the catalogues, new-picture names and sizes,
// and the pictures the image editor writes, read back by ImageMagick.
#include "utils_CONTENT.h"

#include "BmpFile.h"
#include "Files.h"
#include "IniFiles.h"
#include "JpegFile.h"
#include "TestUtil.h"
#include "pngImage32.h"
#include "xTale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

class ContentFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        SystemFolder = Dir / "system/";
        FigureFolder = Dir / "figure/";
        BackgroundFolder = Dir / "background/";
        for (const std::string* f : {&SystemFolder, &FigureFolder, &BackgroundFolder})
            ForceDirectories(*f);
    }
    std::string Section(const std::string& catalogue, const std::string& section) {
        TStringList lines;
        TIniFile(catalogue).ReadSectionValues(section, lines);
        return lines.DelimitedText(',');
    }
    TTempDir Dir;
};

// What ImageMagick reads in a picture file: "%w %h" and more by the format given.
std::string Identify(const std::string& file, const std::string& format) {
    std::string out;
    RunCommand("identify -format '" + format + "' '" + file + "' 2>&1", &out);
    return out;
}
// One pixel as ImageMagick reads it, as "r,g,b,a" with a from 0 to 255.
std::string PixelOf(const std::string& file, int x, int y) {
    std::string out;
    RunCommand("convert '" + file +
                   "' -alpha on -format '%[fx:int(255*u.r+.5)],%[fx:int(255*u.g+.5)]," +
                   "%[fx:int(255*u.b+.5)],%[fx:int(255*u.a+.5)]' -crop 1x1+" + std::to_string(x) +
                   "+" + std::to_string(y) + " info: 2>&1",
               &out);
    return out;
}

TEST_F(ContentFiles, SignsFromAnswers) {
    struct {
        const char* answer;
        const char* sign;
    } cases[] = {{"en", "_en"}, {"ENGLISH", "eng"}, {"e", "__e"},
                 {"DE", "_de"}, {"Hungary", "hun"}, {"\xC1rv", "\xE1rv"}};
    for (const auto& c : cases)
        EXPECT_EQ(LanguageSign(c.answer), c.sign) << c.answer;
    for (const char* bad : {"../", "a/b", "..", "a\\b", ""})
        EXPECT_FALSE(IsLanguageSign(LanguageSign(bad)) && *bad) << bad;
    EXPECT_TRUE(IsLanguageSign("_de"));
}

TEST_F(ContentFiles, NewLanguageFilesFromTheEnglishOne) {
    WriteFileBytes(SystemFolder + "VimbraTale_ENG.lng",
                   "LANGUAGE=English\r\n100=Hello\r\n101=Error\r\n");
    MakeLanguageFiles("german", "_de");
    // Written under the manager's spelling; "LANGUAGE" keeps its place, the missing "LNG"
    // is appended.
    EXPECT_EQ(ReadFileBytes(SystemFolder + "vimbraTale__de.lng"),
              "LANGUAGE=german\r\n100=Hello\r\n101=Error\r\nLNG=_de\r\n");
    EXPECT_TRUE(FileExists(FigureFolder + "_de.lng"));
    EXPECT_EQ(FileSize(FigureFolder + "_de.lng"), 0);

    // Existing files of another letter case are left as they are.
    WriteFileBytes(SystemFolder + "VimbraTale_HUN.lng", "LANGUAGE=Magyar\r\n");
    WriteFileBytes(FigureFolder + "HUN.lng", "[_FIGURES]\r\ncat=macska\r\n");
    MakeLanguageFiles("hungarian", "hun");
    EXPECT_EQ(ReadFileBytes(SystemFolder + "VimbraTale_HUN.lng"), "LANGUAGE=Magyar\r\n");
    EXPECT_FALSE(FileExists(SystemFolder + "vimbraTale_hun.lng"));
    EXPECT_EQ(ReadFileBytes(FigureFolder + "HUN.lng"), "[_FIGURES]\r\ncat=macska\r\n");
    EXPECT_FALSE(FileExists(FigureFolder + "hun.lng"));
}

TEST_F(ContentFiles, NewLanguageWithoutTheEnglishFileGetsOnlyItsCatalogue) {
    MakeLanguageFiles("french", "fra");
    EXPECT_TRUE(FindFiles(SystemFolder, "*").empty());
    EXPECT_TRUE(FileExists(FigureFolder + "fra.lng"));
}

TEST_F(ContentFiles, RetiredLanguagesAndEarlierRetiredFiles) {
    WriteFileBytes(SystemFolder + "VimbraTale_DEU.lng", "LANGUAGE=Deutsch\r\n");
    WriteFileBytes(FigureFolder + "DEU.lng", "x");
    RetireLanguageFiles("deu");
    EXPECT_EQ(ReadFileBytes(SystemFolder + "VimbraTale_DEU.~lng"), "LANGUAGE=Deutsch\r\n");
    EXPECT_EQ(ReadFileBytes(FigureFolder + "DEU.~lng"), "x");
    EXPECT_FALSE(FileExists(SystemFolder + "VimbraTale_DEU.lng"));

    // A second language of that sign, retired again: the earlier ".~lng" files stay and so
    // do the new ".lng" files.
    WriteFileBytes(SystemFolder + "VimbraTale_DEU.lng", "LANGUAGE=Deutsch 2\r\n");
    WriteFileBytes(FigureFolder + "deu.lng", "y");
    RetireLanguageFiles("deu");
    EXPECT_EQ(ReadFileBytes(SystemFolder + "VimbraTale_DEU.~lng"), "LANGUAGE=Deutsch\r\n");
    EXPECT_EQ(ReadFileBytes(SystemFolder + "VimbraTale_DEU.lng"), "LANGUAGE=Deutsch 2\r\n");
    EXPECT_EQ(ReadFileBytes(FigureFolder + "deu.lng"), "y");
    EXPECT_EQ(ReadFileBytes(FigureFolder + "DEU.~lng"), "x");
}

TEST_F(ContentFiles, FlagsCopiedOrReencoded) {
    // A 36 x 22 JPEG of another quality: copied byte for byte, under either extension.
    SaveJpegToFile(TBitmap32(36, 22, 0xFF2040C0), Dir / "exact.jpeg", 50);
    const std::string target = SystemFolder + "Flag__DE.jpg";
    EXPECT_EQ(WriteFlagPicture(Dir / "exact.jpeg", target), TFlagResult::Copied);
    EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(Dir / "exact.jpeg"));

    struct {
        std::string file;
        TFlagResult result;
    } cases[] = {{"big.jpg", TFlagResult::Written},
                 {"exact.bmp", TFlagResult::Written},
                 {"small.BMP", TFlagResult::Written}};
    SaveJpegToFile(TBitmap32(100, 60, 0xFF20C040), Dir / "big.jpg", 40);
    SaveBmp24ToFile(TBitmap32(36, 22, 0xFFC04020), Dir / "exact.bmp");
    SaveBmp24ToFile(TBitmap32(9, 5, 0xFFC04020), Dir / "small.BMP");
    for (const auto& c : cases) {
        DeleteFile(target);
        EXPECT_EQ(WriteFlagPicture(Dir / c.file, target), c.result) << c.file;
        // Read by an independent reader: a baseline colour JPEG of 36 x 22 at quality 90.
        EXPECT_EQ(Identify(target, "%m %w %h %Q %[colorspace] %[interlace]"),
                  "JPEG 36 22 90 sRGB None")
            << c.file;
    }
    WriteFileBytes(Dir / "flag.gif", "GIF89a");
    WriteFileBytes(target, "old");
    EXPECT_EQ(WriteFlagPicture(Dir / "flag.gif", target), TFlagResult::Skipped);
    EXPECT_EQ(ReadFileBytes(target), "old");
    // A flag that cannot be written is reported.
    EXPECT_EQ(WriteFlagPicture(Dir / "big.jpg", Dir / "no/such/folder/Flag_X.jpg"),
              TFlagResult::Failed);
}

TEST_F(ContentFiles, PictureListsByKindAndWholeNames) {
    const std::string longName = "a_figure_with_a_name_of_forty_chars.png";
    for (const char* f : {"b.bmp", "A.JPG", "c.jpeg", "d.png", "e.txt", "f.Bmp"})
        WriteFileBytes(BackgroundFolder + f, "x");
    for (const std::string& f :
         {std::string("Zebra.png"), std::string("cat.PNG"), longName, std::string("dog.jpg")})
        WriteFileBytes(FigureFolder + f, "x");
    EXPECT_EQ(ListPictureFiles(1), (std::vector<std::string>{"A.JPG", "b.bmp", "f.Bmp"}));
    EXPECT_EQ(ListPictureFiles(2), (std::vector<std::string>{longName, "cat.PNG", "Zebra.png"}));
}

TEST_F(ContentFiles, WordsFromTheKindsSectionOrFromTopicItems) {
    const std::string cat = FigureFolder + "eng.lng";
    WriteFileBytes(cat, "[Animals]\r\ncat=kitty\r\n*forest=wood1\r\nfeline=kitty\r\n=nofile\r\n"
                        "[_BACKGROUNDS]\r\n[Home]\r\nsofa=couch\r\n*meadow=wood1\r\n");
    TStringList words;
    EXPECT_FALSE(ReadCatalogueWordsOf(cat, 2, words));
    EXPECT_EQ(words.DelimitedText(','), "couch=sofa,kitty=cat");
    EXPECT_FALSE(ReadCatalogueWordsOf(cat, 1, words));
    EXPECT_EQ(words.DelimitedText(','), "wood1=forest");
    WriteFileBytes(cat, "[_FIGURES]\r\nkitty=Cat\r\n[Animals]\r\nfeline=kitty\r\n");
    EXPECT_TRUE(ReadCatalogueWordsOf(cat, 2, words));
    EXPECT_EQ(words.DelimitedText(','), "kitty=Cat");
}

TEST_F(ContentFiles, SavedWordsAndTheTopicItemsRewritten) {
    for (const char* f : {"kitty.png", "puppy.png", "lion.png", "tiger.png"})
        WriteFileBytes(FigureFolder + f, "x");
    const std::string cat = FigureFolder + "eng.lng";
    WriteFileBytes(cat, "[_STRINGTABLE]\r\n1=x\r\n[_FIGURES]\r\nold=gone\r\n[_BACKGROUNDS]\r\n"
                        "wood1=forest\r\n[Animals]\r\nanything=kitty\r\n=puppy\r\nx=lion\r\n"
                        "y=tiger\r\nz=ghost\r\n*w=wood1\r\n");
    SaveCatalogueWords(cat, 2,
                       {{"kitty.png", " cat "},
                        {"puppy.png", "   "}, // blank: no line
                        {"gone.png", "gone"}, // no such file: no line
                        {"lion.png", "big cat"},
                        {"tiger.png", "big cat"}});
    EXPECT_EQ(Section(cat, "_STRINGTABLE"), "");
    EXPECT_EQ(Section(cat, "_FIGURES"), "kitty=cat,lion=big cat,tiger=big cat");
    // Items take their file's word; equal words collapse into one line (the later file);
    // files without a word keep their name; lines without a word are dropped.
    EXPECT_EQ(Section(cat, "Animals"), "cat=kitty,big cat=tiger,ghost=ghost,*forest=wood1");
    EXPECT_EQ(Section(cat, "_BACKGROUNDS"), "wood1=forest");
}

TEST_F(ContentFiles, SavedWordsOfTwoBackgroundsSharingAKey) {
    for (const char* f : {"sky.bmp", "sky.jpg"})
        WriteFileBytes(BackgroundFolder + f, "x");
    const std::string cat = FigureFolder + "eng.lng";
    SaveCatalogueWords(cat, 1, {{"sky.bmp", "blue sky"}, {"sky.jpg", "grey sky"}});
    EXPECT_EQ(Section(cat, "_BACKGROUNDS"), "sky=grey sky");
}

TEST_F(ContentFiles, NewPictureNames) {
    for (const char* f : {"sun.png", "SUN1.png", "my.sun.png", "sun.jpg"})
        WriteFileBytes(FigureFolder + f, "x");
    WriteFileBytes(BackgroundFolder + "sun.jpg", "x");
    struct {
        uint8_t kind;
        const char* chosen;
        const char* target;
    } cases[] = {
        {2, "/elsewhere/sun.png", "sun2.png"}, // sun1 is taken in other letter case
        {2, "/elsewhere/sun.bmp", "sun2.png"},   {2, "/elsewhere/my.sun.png", "my.sun1.png"},
        {2, "/elsewhere/moon.jpeg", "moon.png"}, {1, "/elsewhere/sun.bmp", "sun1.jpg"},
        {1, "/elsewhere/sun.png", "sun1.jpg"},   {1, "/elsewhere/moon.bmp", "moon.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewPictureTarget(c.kind, c.chosen), KindFolder(c.kind) + c.target) << c.chosen;
}

TEST_F(ContentFiles, NewPictureSizes) {
    struct {
        uint8_t kind;
        int w, h, fw, fh;
    } cases[] = {{2, 1000, 500, 300, 150}, {2, 350, 300, 350, 300}, {2, 200, 200, 200, 200},
                 {2, 300, 600, 150, 300},  {2, 400, 300, 300, 225}, {1, 800, 600, 640, 480},
                 {1, 100, 50, 640, 480},   {1, 640, 480, 640, 480}};
    for (const auto& c : cases) {
        TBitmap32 picture(c.w, c.h, 0xFF123456);
        picture.SetPixel(c.w - 1, c.h - 1, 0x00FFFFFF);
        FitNewPicture(picture, c.kind);
        EXPECT_EQ(picture.Width(), c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(picture.Height(), c.fh) << c.w << "x" << c.h;
        // Nearest-neighbour sampling carries colour and alpha unchanged.
        EXPECT_EQ(picture.Pixel(0, 0), 0xFF123456u);
    }
    // The corner pixel's alpha survives a stretch.
    TBitmap32 p(2, 2, 0xFF000000);
    p.SetPixel(1, 1, 0x10FFFFFF);
    StretchNearest(p, p, 4, 4);
    EXPECT_EQ(p.Pixel(3, 3), 0x10FFFFFFu);
    EXPECT_EQ(p.Pixel(1, 1), 0xFF000000u);
}

TEST_F(ContentFiles, EditedFigureIsCroppedPngAndBackgroundOpaqueOnWhite) {
    // A 20 x 10 picture, transparent but for a red 4 x 3 block at (5, 2) and a faint halo.
    TBitmap32 figure(20, 10, 0x00000000);
    for (int y = 2; y < 5; ++y)
        for (int x = 5; x < 9; ++x)
            figure.SetPixel(x, y, 0xFFFF0000);
    figure.SetPixel(8, 4, 0x80FF0000);
    figure.SetPixel(15, 8, 0x0300FF00);
    WriteEditedPicture(figure, 2, FigureFolder + "red.png");
    EXPECT_EQ(Identify(FigureFolder + "red.png", "%m %w %h"), "PNG 4 3");
    EXPECT_EQ(PixelOf(FigureFolder + "red.png", 0, 0), "255,0,0,255");
    EXPECT_EQ(PixelOf(FigureFolder + "red.png", 3, 2), "255,0,0,128");

    // The background: transparent parts white, half-transparent black grey, all opaque.
    TBitmap32 back(16, 8, 0x00000000);
    back.SetPixel(1, 1, 0xFF0000FF);
    back.SetPixel(2, 1, 0x80000000);
    for (const char* name : {"back.jpg", "back.bmp"}) {
        WriteEditedPicture(back, 1, BackgroundFolder + name);
        const std::string file = BackgroundFolder + name;
        EXPECT_EQ(Identify(file, "%m %w %h %[opaque]"),
                  std::string(name).ends_with("jpg") ? "JPEG 16 8 true" : "BMP3 16 8 true");
        TBitmap32 read;
        if (std::string(name).ends_with("bmp")) {
            LoadBmpFromFile(file, read);
            EXPECT_EQ(read.Pixel(5, 5), 0xFFFFFFFFu);
            EXPECT_EQ(read.Pixel(1, 1), 0xFF0000FFu);
            EXPECT_EQ(read.Pixel(2, 1), 0xFF7F7F7Fu);
        } else {
            EXPECT_EQ(PixelOf(file, 12, 6), "255,255,255,255");
        }
    }
    // A fully transparent figure has nothing to write: an error, no file.
    EXPECT_ANY_THROW(WriteEditedPicture(TBitmap32(5, 5, 0), 2, FigureFolder + "empty.png"));
    EXPECT_FALSE(FileExists(FigureFolder + "empty.png"));
}

TEST_F(ContentFiles, TopicMembershipAndTheTopicSave) {
    TStringList lines;
    lines.Add("*day=SUN");
    lines.Add("moon=moon");
    EXPECT_TRUE(TopicHasFile(lines, "sun"));  // a figure row finds a background item
    EXPECT_TRUE(TopicHasFile(lines, "*sun")); // and a background row
    EXPECT_FALSE(TopicHasFile(lines, "star"));

    const std::string cat = FigureFolder + "eng.lng";
    WriteFileBytes(cat, "[_FIGURES]\r\nkitty=cat\r\nlion=big cat\r\ntiger=big cat\r\n"
                        "[_BACKGROUNDS]\r\nwood1=forest\r\n[Animals]\r\nold=x\r\n"
                        "[Gone]\r\na=b\r\n[Empty]\r\nc=d\r\n");
    SaveTopics(cat, {"gone"},
               {{"animals", {"kitty.png", "*wood1.jpg", "nameless.png", "*bare.bmp"}},
                {"empty", {}},
                {"zoo", {"kitty.png"}},
                {"Zoo", {"lion.png", "tiger.png"}},
                {"", {"kitty.png"}}});
    TStringList sections;
    TIniFile(cat).ReadSections(sections);
    EXPECT_EQ(sections.DelimitedText(','), "_FIGURES,_BACKGROUNDS,animals,Zoo");
    EXPECT_EQ(Section(cat, "animals"), "cat=kitty,*forest=wood1,nameless=nameless,*bare=bare");
    // Two columns of one name: the later column's members only; equal words: the later row.
    EXPECT_EQ(Section(cat, "zoo"), "big cat=tiger");
}

// Picture names, words and topic names: each is refused, or saved and read back exactly as it
// was written, and what the catalogue held before stays.
TEST_F(ContentFiles, NamesAndWordsAreRefusedOrReadBackExactlyAsWritten) {
    enum TKind { File, Word, Topic };
    const struct {
        TKind kind;
        const char* text;
        bool held;
    } cases[] = {
        {File, "cat", true},        {File, "big cat", true}, {File, "r\xF3ka_2", true},
        {File, "a;b", true},        {File, "x]y", true},     {File, "[box]", false},
        {File, ";semi", false},     {File, "a=b", false},    {File, "*star", false},
        {File, "'q'", false},       {File, "cat ", false},   {Word, "Cat", true},
        {Word, "big cat", true},    {Word, "50% off", true}, {Word, "x[y]", true},
        {Word, "\"quoted", true},   {Word, "_under", true},  {Word, "[fishy]", false},
        {Word, ";x", false},        {Word, "a=b", false},    {Word, "*star", false},
        {Word, "\"q\"", false},     {Topic, "Pets", true},   {Topic, "\xE1llatok", true},
        {Topic, "a=b", true},       {Topic, "[x", true},     {Topic, "x]", false},
        {Topic, "_FIGURES", false}, {Topic, "_new", false},
    };
    const std::string cat = FigureFolder + "eng.lng";
    const std::string before = "[_FIGURES]\r\nkeep=Keep\r\n[Animals]\r\nKeep=keep\r\n";
    WriteFileBytes(FigureFolder + "keep.png", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        WriteFileBytes(cat, before);
        TStringList words, lines;
        switch (c.kind) {
        case File: {
            const std::string name = std::string(c.text) + ".png";
            TFileStream(FigureFolder + name, fmCreate).WriteBuffer("x", 1);
            ASSERT_EQ(CatalogueHoldsFileName(name), c.held);
            SaveCatalogueWords(cat, 2, {{"keep.png", "Keep"}, {name, "word"}});
            // (The topic grid shows a figure named "*..." as a background.)
            if (c.text[0] != '*') SaveTopics(cat, {}, {{"Animals", {"keep.png", name}}});
            DeleteFile(FigureFolder + name);
            ReadCatalogueWordsOf(cat, 2, words);
            TIniFile(cat).ReadSectionValues("Animals", lines);
            if (c.held) {
                EXPECT_EQ(words.Count(), 2);
                EXPECT_EQ(words.Values(c.text), "word");
                EXPECT_EQ(lines.DelimitedText('|'), "Keep=keep|word=" + std::string(c.text));
            } else {
                EXPECT_EQ(words.DelimitedText('|'), "keep=Keep");
                EXPECT_EQ(lines.DelimitedText('|'), "Keep=keep");
            }
            break;
        }
        case Word:
            WriteFileBytes(FigureFolder + "cat.png", "x");
            ASSERT_EQ(CatalogueHoldsWord(c.text), c.held);
            SaveCatalogueWords(cat, 2, {{"keep.png", "Keep"}, {"cat.png", c.text}});
            SaveTopics(cat, {}, {{"Animals", {"keep.png", "cat.png"}}});
            ReadCatalogueWordsOf(cat, 2, words);
            TIniFile(cat).ReadSectionValues("Animals", lines);
            if (c.held) {
                EXPECT_EQ(words.Values("cat"), c.text);
                EXPECT_EQ(lines.DelimitedText('|'), "Keep=keep|" + std::string(c.text) + "=cat");
            } else {
                // Without a word it can hold, the picture is listed under its file name.
                EXPECT_EQ(words.DelimitedText('|'), "keep=Keep");
                EXPECT_EQ(lines.DelimitedText('|'), "Keep=keep|cat=cat");
            }
            break;
        case Topic:
            ASSERT_EQ(CatalogueHoldsTopic(c.text), c.held);
            SaveTopics(cat, {}, {{c.text, {"keep.png"}}});
            if (c.held) {
                const std::vector<std::string> topics = CatalogueTopics(cat);
                EXPECT_EQ(topics.size(), 2u);
                EXPECT_NE(std::find(topics.begin(), topics.end(), c.text), topics.end());
                TIniFile(cat).ReadSectionValues(c.text, lines);
                EXPECT_EQ(lines.DelimitedText('|'), "Keep=keep");
            } else {
                EXPECT_EQ(ReadFileBytes(cat), before);
            }
            break;
        }
    }
    EXPECT_FALSE(IsLanguageName("Deutsch=DE"));
    EXPECT_TRUE(IsLanguageName("magyar (hu)"));
}

// Words the catalogue already holds but could not read back as topic items: the items keep
// their file names and nothing else is lost.
TEST_F(ContentFiles, SavedTopicItemsNeverTakeAWordThatWouldBreakTheirLine) {
    for (const char* f : {"cat.png", "dog.png"})
        WriteFileBytes(FigureFolder + f, "x");
    const std::string cat = FigureFolder + "eng.lng";
    WriteFileBytes(cat, "[_FIGURES]\r\ncat=[fishy]\r\ndog=Dog\r\n[Animals]\r\nx=cat\r\ny=dog\r\n");
    SaveCatalogueWords(cat, 2, {{"cat.png", ""}, {"dog.png", "Dog"}});
    EXPECT_EQ(Section(cat, "_FIGURES"), "dog=Dog");
    EXPECT_EQ(Section(cat, "Animals"), "cat=cat,Dog=dog");
    WriteFileBytes(cat, "[_FIGURES]\r\ncat=*star\r\n[Animals]\r\nx=cat\r\n");
    SaveTopics(cat, {}, {{"Animals", {"cat.png"}}});
    EXPECT_EQ(Section(cat, "Animals"), "cat=cat");
    EXPECT_EQ(Section(cat, "_FIGURES"), "cat=*star");
}

// Topics in the order of the interface language: accented letters among their base letters,
// and Hungarian's "cs" after "c".
TEST_F(ContentFiles, TopicsInTheOrderOfTheInterfaceLanguage) {
    const std::string cat = FigureFolder + "eng.lng";
    WriteFileBytes(cat, "[term\xE9szet]\r\na=b\r\n[csiga]\r\na=b\r\n[\xE1llatok]\r\na=b\r\n"
                        "[cukor]\r\na=b\r\n[_FIGURES]\r\n[Zene]\r\na=b\r\n");
    const std::string code = LanguageCode;
    LanguageCode = "ENG";
    EXPECT_EQ(CatalogueTopics(cat),
              (std::vector<std::string>{"\xE1llatok", "csiga", "cukor", "term\xE9szet", "Zene"}));
    LanguageCode = "HUN";
    EXPECT_EQ(CatalogueTopics(cat),
              (std::vector<std::string>{"\xE1llatok", "cukor", "csiga", "term\xE9szet", "Zene"}));
    LanguageCode = code;
}

} // namespace
