#include "StringList.h"
#include "SysUtils.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

TEST(StringList, SortedListsIgnoreCaseAndFindTheFirstEqualLine) {
    TStringList l;
    l.SetSorted(true);
    for (const char* s : {"b", "A", "c", "a"}) l.Add(s);
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(AnsiUpperCase(l[0]), "A");
    EXPECT_EQ(AnsiUpperCase(l[1]), "A");
    EXPECT_EQ(l[2], "b");
    int i;
    EXPECT_TRUE(l.Find("C", i));
    EXPECT_EQ(i, 3);
    EXPECT_FALSE(l.Find("bb", i));
    EXPECT_EQ(i, 3);
    l.SetDuplicates(dupIgnore);
    EXPECT_EQ(l.Add("B"), 2);
    EXPECT_EQ(l.Count(), 4);
    EXPECT_THROW(l.Insert(0, "x"), EStringListError);
}

// A list the user reads is in the order of the interface's language: accented letters among
// the plain ones, and in Hungarian the letter "cs" after "c"; the other lists keep the code
// page's order.
TEST(StringList, ListsTheUserReadsFollowTheLanguage) {
    const char* const words[] = {"Otthon", "Term\xE9szet", "\xC1llatok", "csiga", "cukor"};
    const struct {
        const char* Sign;
        const char* Sorted;
    } cases[] = {
        {"HUN", "\xC1llatok,cukor,csiga,Otthon,Term\xE9szet"},
        {"ENG", "\xC1llatok,csiga,cukor,Otthon,Term\xE9szet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sign);
        SetSortLanguage(c.Sign);
        TStringList l;
        l.SetLanguageOrder(true);
        l.SetSorted(true);
        for (const char* w : words)
            l.Add(w);
        EXPECT_EQ(l.DelimitedText(','), c.Sorted);
        int i = -1;
        EXPECT_TRUE(l.Find("\xE1llatok", i));
        EXPECT_EQ(i, 0);
    }
    SetSortLanguage("ENG");
    TStringList plain;
    plain.SetSorted(true);
    for (const char* w : words)
        plain.Add(w);
    EXPECT_EQ(plain.DelimitedText(','), "csiga,cukor,Otthon,Term\xE9szet,\xC1llatok");
}

TEST(StringList, NamesAndValues) {
    TStringList l;
    l.SetText("Key=v=w\r\nother\nK2=\rlast=1");
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l.Values("key"), "v=w");
    EXPECT_EQ(l.Names(1), "");
    EXPECT_EQ(l.IndexOfName("k2"), 2);
    l.SetCaseSensitive(true);
    EXPECT_EQ(l.IndexOfName("key"), -1);
    l.SetValue("last", "");
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.Text(), "Key=v=w\r\nother\r\nK2=\r\n");
}

TEST(StringList, FileRoundTripKeepsEightBitText) {
    TTempDir dir;
    TStringList a;
    a.Add("\xE1rv\xED\xFB=t\xFCk\xF6rf\xFAr\xF3");
    a.Add("");
    a.SaveToFile(dir / "l.txt");
    EXPECT_EQ(ReadFileBytes(dir / "l.txt"), "\xE1rv\xED\xFB=t\xFCk\xF6rf\xFAr\xF3\r\n\r\n");
    TStringList b;
    b.LoadFromFile(dir / "l.txt");
    EXPECT_EQ(b.Text(), a.Text());
}
