/*
 * Tests the topic and item lists read from a language catalogue written into the figure folder,
 * and the language list built from file names in the system folder. The fixture writes eng.lng
 * with only one figure picture and one background picture, so catalogue entries whose pictures are
 * missing are dropped. LanguageCode picks the catalogue, and it is cleared together with
 * LangStrings after each test.
 */
#include "Files.h"
#include "FolderGlobals.h"
#include "TestUtil.h"
#include "xTale.h"

#include <gtest/gtest.h>

namespace {
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        LanguageCode = "ENG";
        // The catalogue mixes usable entries with entries that have empty values or keys, missing
        // pictures and a "../" reference, so only two items survive in the item tests.
        WriteFileBytes(FigureFolder + "eng.lng",
                       "[_FIGURES]\r\nkitty=cat\r\n[_BACKGROUNDS]\r\nwood1=forest\r\nsea=\r\n"
                       "gone=missing\r\n[Animals]\r\ncat=kitty\r\ndog=rex\r\n*forest=wood1\r\n"
                       "*=wood1\r\nbird=\r\n=kitty\r\n*lake=gone\r\nsly=../kitty\r\n"
                       "[_STRINGTABLE]\r\n[Home]\r\n");
        WriteFileBytes(FigureFolder + "kitty.png", "png");
        // This picture sits beside the figure folder, not in it, and the "sly=../kitty" entry that
        // points at it is still dropped.
        WriteFileBytes(dir / "kitty.png", "png"); // outside the figure folder
        // The file name differs in case from the catalogue's wood1, and the entry that names it is
        // still kept.
        WriteFileBytes(BackgroundFolder + "Wood1.JPG", "jpg");
    }
    void TearDown() override {
        LanguageCode.clear();
        LangStrings.Clear();
    }
    TTempDir dir;
    TFolderGlobals folders{dir.Path(), dir.Path(), dir / "VimbraTale/"};
    TxTale tale;
};
} // namespace

// The background pseudo-topic comes first, then the sections not starting with "_", in file order.
// Its shown name is translated through LangStrings. Under a language with no catalogue, only the
// pseudo-topic remains.
TEST_F(Catalogue, TopicsStartWithTheBackgroundsPseudoTopic) {
    TStringList topics;
    tale.GetTopics(topics);
    EXPECT_EQ(topics.DelimitedText(','), "Backgrounds,Animals,Home");
    LangStrings.Add("Backgrounds=H\xE1tterek");
    tale.GetTopics(topics);
    EXPECT_EQ(topics[0], "H\xE1tterek");
    LanguageCode = "HUN"; // no catalogue
    tale.GetTopics(topics);
    EXPECT_EQ(topics.DelimitedText(','), "H\xE1tterek");
}

TEST_F(Catalogue, ItemsAreKeptOnlyWhenTheirPicturesExist) {
    TStringList items;
    tale.GetTopicItems("animals", items);
    // "animals" finds [Animals] regardless of case; dog, bird, the empty key, "*=wood1", lake and
    // sly are dropped.
    EXPECT_EQ(items.DelimitedText(','), "cat=kitty,*forest=wood1");
    // The pseudo-topic lists the one background whose picture exists, in the same starred form it
    // takes inside a topic.
    tale.GetTopicItems("_Backgrounds", items);
    EXPECT_EQ(items.DelimitedText(','), "*forest=wood1");
    tale.GetTopicItems("Nothing", items);
    EXPECT_EQ(items.Count(), 0);
}

TEST_F(Catalogue, LanguagesFromTheSystemFolder) {
    WriteFileBytes(SystemFolder + "VimbraTale_eng.lng", "PROJECT=x\r\nLANGUAGE=English\r\n");
    WriteFileBytes(SystemFolder + "VimbraTale_hun.lng", "language=Magyar\r\n");
    WriteFileBytes(SystemFolder + "VimbraTale_pt_BR.lng", "LANGUAGE=Portugu\xEAs\r\n");
    WriteFileBytes(SystemFolder + "VimbraTale_deu.~lng", "LANGUAGE=Deutsch\r\n");
    // A sign padded with "_", as the language manager makes them, in the file name's case.
    WriteFileBytes(SystemFolder + "vimbraTale__de.lng", "LANGUAGE=german\r\n");
    ForceDirectories(SystemFolder + "VimbraTale_dir.lng");
    TStringList langs;
    tale.GetLanguages(langs);
    // Sorting makes the result independent of directory order. The "~lng" file and the folder
    // named like a catalogue are skipped, and the lower-case "language=" key is accepted.
    langs.SetSorted(true);
    // The sign runs from the first "_" to the following ".".
    EXPECT_EQ(langs.DelimitedText(','), "English=eng,german=_de,Magyar=hun,Portugu\xEAs=pt_BR");
}
