#include "Files.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

TEST(Files, PathParts) {
    const struct {
        const char *in, *path, *name, *ext;
    } cases[] = {{"/a/b/c.txt", "/a/b/", "c.txt", ".txt"},
                 {"c.tar.gz", "", "c.tar.gz", ".gz"},
                 {"/a.b/c", "/a.b/", "c", ""},
                 {"/a/", "/a/", "", ""}};
    for (auto c : cases) {
        EXPECT_EQ(ExtractFilePath(c.in), c.path) << c.in;
        EXPECT_EQ(ExtractFileName(c.in), c.name) << c.in;
        EXPECT_EQ(ExtractFileExt(c.in), c.ext) << c.in;
    }
    EXPECT_EQ(ChangeFileExt("/a.b/c", ".bmp"), "/a.b/c.bmp");
    EXPECT_EQ(ChangeFileExt("/x/c.png", ".bmp"), "/x/c.bmp");
    EXPECT_EQ(SlashPath("c:\\prog\\tale\\"), "c:/prog/tale/");
}

TEST(Files, PlainFileNames) {
    for (const char* ok : {"cat", "cat.png", "..cat", "a b"}) EXPECT_TRUE(IsPlainFileName(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "c:x", "/etc"})
        EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

TEST(Files, FoldersCopyAndCaseInsensitiveLookup) {
    TTempDir dir;
    ASSERT_TRUE(ForceDirectories(dir / "x/y/z/"));
    EXPECT_TRUE(DirectoryExists(dir / "x/y/z"));
    WriteFileBytes(dir / "x/Name.PNG", "data");
    EXPECT_EQ(FindNoCase(dir / "x", "name.png"), dir / "x/Name.PNG");
    EXPECT_EQ(FindNoCase(dir / "x/", "other.png"), dir / "x/other.png");
    EXPECT_TRUE(CopyFile(dir / "x/Name.PNG", dir / "copy", true));
    EXPECT_FALSE(CopyFile(dir / "x/Name.PNG", dir / "copy", true));
    EXPECT_FALSE(CopyFile(dir / "missing", dir / "copy2", false));
    EXPECT_FALSE(FileExists(dir / "copy2.part"));
    EXPECT_EQ(ReadFileBytes(dir / "copy"), "data");
    EXPECT_EQ(FileSize(dir / "copy"), 4);
    auto found = FindFiles(dir / "x", "*.png");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Name, "Name.PNG");
    EXPECT_EQ(FindFiles(dir / "x", "*.*").size(), 2u);
}

TEST(Files, NonAsciiNamesReachTheDiskAsUtf8) {
    TTempDir dir;
    WriteFileBytes(dir / "\xC3\xA1rv\xC3\xADz.txt", "x"); // UTF-8 on the disk
    EXPECT_TRUE(FileExists(dir / "\xE1rv\xEDz.txt"));       // code page in memory
    EXPECT_EQ(FindNoCase(dir.Path(), "\xC1RV\xCDZ.TXT"), dir / "\xE1rv\xEDz.txt");
}
