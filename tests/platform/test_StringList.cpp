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
