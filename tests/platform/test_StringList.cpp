/*
 * Tests TStringList: search and duplicates in a sorted list that ignores case, IndexOf checked
 * against a linear walk after each kind of change, sorting by the interface language, name=value
 * lines, and eight-bit text kept through a file.
 */
#include "StringList.h"
#include "SysUtils.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <functional>

TEST(StringList, SortedListsIgnoreCaseAndFindTheFirstEqualLine) {
    TStringList l;
    l.SetSorted(true);
    for (const char* s : {"b", "A", "c", "a"}) l.Add(s);
    ASSERT_EQ(l.Count(), 4);
    // The two spellings of a may come in either order, so only their upper-case form is checked.
    EXPECT_EQ(AnsiUpperCase(l[0]), "A");
    EXPECT_EQ(AnsiUpperCase(l[1]), "A");
    EXPECT_EQ(l[2], "b");
    int i;
    // The list holds A and a, then b, then c, so C matches c at index 3 although the case differs.
    EXPECT_TRUE(l.Find("C", i));
    EXPECT_EQ(i, 3);
    // On a miss Find still sets the index, to the place where the line would go: bb would go after
    // b, at 3.
    EXPECT_FALSE(l.Find("bb", i));
    EXPECT_EQ(i, 3);
    l.SetDuplicates(dupIgnore);
    // With dupIgnore an equal line is not added, and Add returns the index of the b already there.
    EXPECT_EQ(l.Add("B"), 2);
    EXPECT_EQ(l.Count(), 4);
    EXPECT_THROW(l.Insert(0, "x"), EStringListError);
}

// IndexOf of a long unsorted list gives what a walk from the start gives (the first equal line
// by the list's case rule) after every kind of change to the list.
TEST(StringList, IndexOfALongListFollowsEveryChange) {
    struct Case {
        const char* what;
        std::function<void(TStringList&)> change;
    };
    const Case cases[] = {
        {"append", [](TStringList& l) { l.Add("NEW"); }},
        {"append an equal line", [](TStringList& l) { l.Add("w3"); }},
        {"delete", [](TStringList& l) { l.Delete(3); }},
        {"insert", [](TStringList& l) { l.Insert(0, "w5"); }},
        {"exchange", [](TStringList& l) { l.Exchange(2, 30); }},
        {"move", [](TStringList& l) { l.Move(0, 25); }},
        {"set a line", [](TStringList& l) { l.SetString(4, "\xC1ll"); }},
        {"set a value", [](TStringList& l) { l.SetValue("k", "v"); }},
        {"sort", [](TStringList& l) { l.Sort(); }},
        {"case counts", [](TStringList& l) { l.SetCaseSensitive(true); }},
        {"new text", [](TStringList& l) { l.SetText("b\r\nB\r\n" + l.Text()); }},
        {"assign",
         [](TStringList& l) {
             TStringList o;
             for (int i = 40; i > 0; --i)
                 o.Add("W" + std::to_string(i % 9));
             l.Assign(o);
         }},
        {"clear", [](TStringList& l) { l.Clear(); }},
    };
    // The reference is a linear search with the list's own CompareStrings, so it follows whatever
    // case rule the list has at that moment.
    const auto walk = [](const TStringList& l, const std::string& s) {
        for (int i = 0; i < l.Count(); ++i)
            if (l.CompareStrings(l[i], s) == 0) return i;
        return -1;
    };
    for (const Case& c : cases) {
        TStringList l;
        for (int i = 0; i < 40; ++i)
            l.Add((i % 2 ? "W" : "w") + std::to_string(i % 13));
        l.Add("k=old");
        l.Add("\xE1ll");
        const std::vector<std::string> probes = {"w3",     "W3",     "w12", "NEW",   "new", "b",
                                                 "\xC1LL", "\xE1ll", "k=v", "k=old", "x"};
        // Checked before the change too, so a failure after it comes from the change.
        for (const std::string& p : probes)
            ASSERT_EQ(l.IndexOf(p), walk(l, p)) << p;
        c.change(l);
        for (const std::string& p : probes)
            EXPECT_EQ(l.IndexOf(p), walk(l, p)) << c.what << ": " << p;
        l.Add("x");
        EXPECT_EQ(l.IndexOf("x"), walk(l, "x")) << c.what;
    }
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
        // A spelling that differs from the stored first word only in its first byte is found at 0,
        // so the language order still ignores case.
        EXPECT_TRUE(l.Find("\xE1llatok", i));
        EXPECT_EQ(i, 0);
    }
    SetSortLanguage("ENG");
    TStringList plain;
    plain.SetSorted(true);
    for (const char* w : words)
        plain.Add(w);
    // Without language order the word that starts with a byte above 0x7F sorts after every plain
    // word, by the code page's order.
    EXPECT_EQ(plain.DelimitedText(','), "csiga,cukor,Otthon,Term\xE9szet,\xC1llatok");
}

TEST(StringList, NamesAndValues) {
    TStringList l;
    // Lines end at \r\n, at \n or at a lone \r, which gives four lines.
    l.SetText("Key=v=w\r\nother\nK2=\rlast=1");
    ASSERT_EQ(l.Count(), 4);
    // The value is everything after the first =, and by default the name lookup ignores case.
    EXPECT_EQ(l.Values("key"), "v=w");
    EXPECT_EQ(l.Names(1), "");
    EXPECT_EQ(l.IndexOfName("k2"), 2);
    l.SetCaseSensitive(true);
    EXPECT_EQ(l.IndexOfName("key"), -1);
    // Setting an empty value removes the line instead of leaving it as last=.
    l.SetValue("last", "");
    EXPECT_EQ(l.Count(), 3);
    // Text ends every line with \r\n, the last one too, whatever endings the input had.
    EXPECT_EQ(l.Text(), "Key=v=w\r\nother\r\nK2=\r\n");
}

TEST(StringList, FileRoundTripKeepsEightBitText) {
    TTempDir dir;
    TStringList a;
    a.Add("\xE1rv\xED\xFB=t\xFCk\xF6rf\xFAr\xF3");
    a.Add("");
    a.SaveToFile(dir / "l.txt");
    // Bytes above 0x7F are written as they are, and the empty line still gets its own \r\n.
    EXPECT_EQ(ReadFileBytes(dir / "l.txt"), "\xE1rv\xED\xFB=t\xFCk\xF6rf\xFAr\xF3\r\n\r\n");
    TStringList b;
    b.LoadFromFile(dir / "l.txt");
    EXPECT_EQ(b.Text(), a.Text());
}
