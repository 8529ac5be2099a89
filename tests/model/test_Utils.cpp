/*
 * Checks the general string, path, timing and folder helpers by calling them with fixed inputs and
 * comparing the results. Only the delay test changes shared state: it installs a tick source and
 * clears it afterwards. The folder test builds its own tree under temporary folders and uses shell
 * commands to make symbolic links.
 */
#include "F_Collect_Std.h"
#include "Files.h"
#include "SubStr.h"
#include "System.h"
#include "TestUtil.h"
#include "utils_GENERAL.h"

#include <gtest/gtest.h>

// GetField counts fields from 1. A number of 0, below 0 or past the last field gives an empty
// string, as does an empty field between two delimiters.
TEST(SubStr, FieldsAndCounts) {
    const struct {
        const char* s;
        int n;
        char delim;
        const char* field;
    } cases[] = {{"a=b=c", 2, '=', "b"}, {"a==c", 2, '=', ""}, {"abc", 1, '=', "abc"},
                 {"abc", 2, '=', ""},    {"abc", 0, '=', ""},  {"a,b,", 3, ',', ""},
                 {"a,b", -1, ',', ""},   {"", 1, ',', ""}};
    for (auto c : cases) EXPECT_EQ(GetField(c.s, c.n, c.delim), c.field) << c.s << " " << c.n;
    // An empty string has no fields. Any other string has one more field than it has delimiters,
    // so "a,,b" has 3.
    EXPECT_EQ(CountFields("", ','), 0);
    EXPECT_EQ(CountFields("a", ','), 1);
    EXPECT_EQ(CountFields("a,,b", ','), 3);
    // PadLeft only adds characters, so "1f", already 2 long, comes back unchanged.
    EXPECT_EQ(PadLeft("5", 2, '0'), "05");
    EXPECT_EQ(PadLeft("1f", 2, '0'), "1f");
    EXPECT_EQ(PadLeft("", 0, '0'), "");
}

TEST(UtilsGeneral, RelativeAndAbsolutePaths) {
    // MakeRelativePath expresses its first path from the folder in the second. After the shared
    // "/prog/", "sys/a/" is left in the base, so the result climbs two levels with "../../".
    EXPECT_EQ(MakeRelativePath("/prog/tale/", "/prog/"), "tale/");
    EXPECT_EQ(MakeRelativePath("/data/tale/", "/prog/"), "../data/tale/");
    EXPECT_EQ(MakeRelativePath("/prog/tale/x/", "/prog/sys/a/"), "../../tale/x/");
    EXPECT_EQ(MakeRelativePath("x/", "/prog/"), "x/"); // nothing shared
    // The match ignores case, the two high bytes included, and counts all 7 bytes of the first
    // string.
    EXPECT_EQ(CommonPrefixLen("/Prog/\xE1", "/PROG/\xC1x"), 7);

    // A relative name like "Tale" is expected under the program's folder with a trailing slash,
    // while an absolute path comes back unchanged and without one.
    const std::string program = ExtractFilePath(GetProgramFile());
    EXPECT_EQ(MakeAbsolutePath("Tale"), program + "Tale/"); // case kept on the disk
    EXPECT_EQ(MakeAbsolutePath("/D/Pics"), "/D/Pics");
    EXPECT_EQ(MakeAbsolutePath("x"), "x/");
    EXPECT_EQ(MakeAbsolutePath(""), "");
    EXPECT_TRUE(IsRelativePath("a/b"));
    EXPECT_FALSE(IsRelativePath("/a"));
}

TEST(UtilsGeneral, ReplaceText) {
    // With the last argument true the search ignores case, so both spellings are replaced; with
    // false only the exact one is.
    EXPECT_EQ(ReplaceText("%user%-%USER%", "%USER%", "Ann", true), "Ann-Ann");
    EXPECT_EQ(ReplaceText("%user%-%USER%", "%USER%", "Ann", false), "Ann-%USER%");
    EXPECT_EQ(ReplaceText("aa", "a", "aa", true), "aaaa"); // replaced text is not searched again
    EXPECT_EQ(ReplaceText("\xE1rv\xC1", "\xC1", "A", true), "ArvA");
    std::string s = "a|b|c";
    ReplaceChar(s, '|', '\r');
    EXPECT_EQ(s, "a\rb\rc");
}

TEST(UtilsGeneral, DelayWaitsByTheTickCounter) {
    uint32_t now = 1000;
    // Every read of the tick counter adds 5, so reaching 1050 or more from 1000 takes at least ten
    // reads. The source is cleared afterwards because the lambda holds a reference to a local.
    SetTickSource([&] { return now += 5; });
    Delay(50);
    EXPECT_GE(now, 1050u);
    SetTickSource(nullptr);
}

TEST(CollectStd, DeleteFolderRemovesATreeWithReadOnlyEntries) {
    TTempDir dir;
    const std::string root = dir / "tree/";
    ForceDirectories(root + "a/b/");
    WriteFileBytes(root + "a/b/ro.txt", "x");
    WriteFileBytes(root + "top.txt", "y");
    // DeleteFolder must remove this read-only file and both links, one pointing outside the tree
    // and one to a path that does not exist.
    SetReadOnly(root + "a/b/ro.txt", true);
    TTempDir outside;
    WriteFileBytes(outside / "keep.txt", "k");
    ASSERT_EQ(RunCommand("ln -s '" + outside.Path() + "' '" + root + "link'"), 0);
    ASSERT_EQ(RunCommand("ln -s '" + root + "gone' '" + root + "a/b/broken'"), 0);
    DeleteFolder(root);
    EXPECT_FALSE(DirectoryExists(root));
    EXPECT_TRUE(FileExists(outside / "keep.txt")); // a link is removed, not followed
    DeleteFolder(root);                           // gone already: nothing happens
}
