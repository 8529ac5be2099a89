/*
 * Checks the file helpers against a real temporary folder: path splitting, plain-name checks,
 * folder creation, copying, lookup that ignores case, and names in the code page stored as UTF-8.
 * The later tests plant symbolic links, a FIFO and devices, or change modes and owners. They then
 * use lstat and fcntl to confirm that private folders end up 0700 and that new files replace a
 * link instead of writing through it. They also confirm that only regular files are opened.
 */
#include "Files.h"
#include "PipeGuard.h"
#include "Streams.h"
#include "TestUtil.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <gtest/gtest.h>

// A dot in a folder name is no extension, and only the last dot counts: "c.tar.gz" gives ".gz".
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
    // Leading dots are allowed as long as the name is not "." or "..".
    for (const char* ok : {"cat", "cat.png", "..cat", "a b"}) EXPECT_TRUE(IsPlainFileName(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "c:x", "/etc"})
        EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

TEST(Files, FoldersCopyAndCaseInsensitiveLookup) {
    TTempDir dir;
    ASSERT_TRUE(ForceDirectories(dir / "x/y/z/"));
    EXPECT_TRUE(DirectoryExists(dir / "x/y/z"));
    WriteFileBytes(dir / "x/Name.PNG", "data");
    // Returns the spelling found on the disk, whatever the case asked for.
    EXPECT_EQ(FindNoCase(dir / "x", "name.png"), dir / "x/Name.PNG");
    // With no match, gives the folder joined to the requested name, with or without a trailing
    // slash on the folder.
    EXPECT_EQ(FindNoCase(dir / "x/", "other.png"), dir / "x/other.png");
    EXPECT_TRUE(CopyFile(dir / "x/Name.PNG", dir / "copy", true));
    // With the third argument true, an existing target makes the copy fail.
    EXPECT_FALSE(CopyFile(dir / "x/Name.PNG", dir / "copy", true));
    EXPECT_FALSE(CopyFile(dir / "missing", dir / "copy2", false));
    // A failed copy leaves no ".part" file behind.
    EXPECT_FALSE(FileExists(dir / "copy2.part"));
    EXPECT_EQ(ReadFileBytes(dir / "copy"), "data");
    EXPECT_EQ(FileSize(dir / "copy"), 4);
    auto found = FindFiles(dir / "x", "*.png");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Name, "Name.PNG");
    // "*.*" also matches the folder y, which has no dot, so two entries are found.
    EXPECT_EQ(FindFiles(dir / "x", "*.*").size(), 2u);
}

TEST(Files, NonAsciiNamesReachTheDiskAsUtf8) {
    TTempDir dir;
    WriteFileBytes(dir / "\xC3\xA1rv\xC3\xADz.txt", "x"); // UTF-8 on the disk
    EXPECT_TRUE(FileExists(dir / "\xE1rv\xEDz.txt"));       // code page in memory
    // The case folding also covers code-page letters: C1 finds E1.
    EXPECT_EQ(FindNoCase(dir.Path(), "\xC1RV\xCDZ.TXT"), dir / "\xE1rv\xEDz.txt");
}

TEST(Files, RootFolderHoweverItIsWritten) {
    TTempDir dir;
    ASSERT_EQ(RunCommand("ln -s / '" + dir / "top'"), 0);
    // Each spelling, including one through a link to /, resolves to the root.
    for (const std::string& root : {std::string("/"), std::string("//"), std::string("/."),
                                    std::string("/tmp/.."), dir / "top/."})
        EXPECT_TRUE(IsRootFolder(root)) << root;
    for (const std::string& other : {dir.Path(), dir / "top/tmp", std::string("/tmp")})
        EXPECT_FALSE(IsRootFolder(other)) << other;
}

TEST(Files, PrivateFolders) {
    TTempDir dir;
    struct stat st {};
    ASSERT_TRUE(ForcePrivateFolder(dir / "a/mine/"));
    ASSERT_EQ(::lstat((dir / "a/mine").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(ForceDirectories(dir / "wide"));
    ::chmod((dir / "wide").c_str(), 0777);
    ASSERT_TRUE(ForcePrivateFolder(dir / "wide/"));
    ASSERT_EQ(::lstat((dir / "wide").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(RunCommand("ln -s '" + dir / "wide' '" + dir / "link'"), 0);
    // A folder reached through a link, a plain file, or a folder owned by another user id is
    // refused.
    EXPECT_FALSE(ForcePrivateFolder(dir / "link/"));
    WriteFileBytes(dir / "file", "x");
    EXPECT_FALSE(ForcePrivateFolder(dir / "file/"));
    ASSERT_TRUE(ForceDirectories(dir / "theirs"));
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ForcePrivateFolder(dir / "theirs/"));

    const std::string unique = MakeUniqueFolder(dir / "u-");
    ASSERT_FALSE(unique.empty());
    // The unique name must begin with the given prefix.
    EXPECT_EQ(unique.substr(0, dir.Path().size() + 2), dir / "u-");
    ASSERT_EQ(::lstat(unique.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Files, NewFilesAreNeverWrittenThroughALink) {
    TTempDir dir;
    WriteFileBytes(dir / "victim", "keep");
    ASSERT_EQ(RunCommand("ln -s '" + dir / "victim' '" + dir / "planted'"), 0);
    {
        // Creating through the planted link replaces the link with a new file, as the two reads
        // below show.
        TFileStream f(dir / "planted", fmCreate);
        f.WriteBuffer("new", 3);
    }
    EXPECT_EQ(ReadFileBytes(dir / "victim"), "keep");
    EXPECT_EQ(ReadFileBytes(dir / "planted"), "new");
    // Puts a link where the copy's ".part" file would go; the copy still must not write to the
    // victim.
    ASSERT_EQ(RunCommand("ln -sf '" + dir / "victim' '" + dir / "copy.part'"), 0);
    WriteFileBytes(dir / "source", "copied");
    EXPECT_TRUE(CopyFile(dir / "source", dir / "copy", false));
    EXPECT_EQ(ReadFileBytes(dir / "victim"), "keep");
    EXPECT_EQ(ReadFileBytes(dir / "copy"), "copied");
}

// Only a regular file, or a link to one, counts as a file and is opened: a named pipe, a device
// or a link to one that another user leaves under a file's name is refused at once, without
// waiting for a writer and without being read.
TEST(Files, OnlyRegularFilesAreOpenedAndNoneWaits) {
    TTempDir dir;
    WriteFileBytes(dir / "plain", "data");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
    ASSERT_TRUE(ForceDirectories(dir / "folder"));
    for (const auto& [link, target] :
         {std::pair<const char*, std::string>{"to-plain", dir / "plain"},
          {"to-pipe", dir / "pipe"},
          {"zero", "/dev/zero"},
          {"tty", "/dev/tty"},
          {"broken", dir / "missing"}})
        ASSERT_EQ(::symlink(target.c_str(), (dir / link).c_str()), 0) << link;
    const struct {
        const char* name;
        bool file, entry;
        // The expected errno of a failed open, or 0 where a handle is returned.
        int error; // of the open; 0 for a handle
    } cases[] = {
        {"plain", true, true, 0},           {"to-plain", true, true, 0},
        {"pipe", false, true, ENOTREGULAR}, {"to-pipe", false, true, ENOTREGULAR},
        {"zero", false, true, ENOTREGULAR}, {"tty", false, true, ENOTREGULAR},
        {"folder", false, true, EISDIR},    {"broken", false, true, ENOENT},
        {"missing", false, false, ENOENT},
    };
    // The checks run inside EndsWithin with a limit of 30 and the pipe's path, since an ordinary
    // open of a FIFO for reading blocks until a writer appears.
    EndsWithin(30, dir / "pipe", [&] {
        for (const auto& c : cases) {
            const std::string path = dir / c.name;
            EXPECT_EQ(FileExists(path), c.file) << c.name;
            EXPECT_EQ(EntryExists(path), c.entry) << c.name;
            for (const int mode : {O_RDONLY, O_RDWR, O_WRONLY}) {
                errno = 0;
                const int fd = OpenRegularFile(path, mode);
                // errno is only compared when the open fails.
                EXPECT_EQ(fd >= 0 ? 0 : errno, c.error) << c.name << " " << mode;
                if (fd < 0) continue;
                // The handle waits as a file's does.
                EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
                ::close(fd);
            }
        }
        // The listing's IsFile must agree with FileExists for every entry, links included.
        for (const TSearchRec& r : FindFiles(dir.Path()))
            EXPECT_EQ(r.IsFile, FileExists(dir / r.Name)) << r.Name;
        // A link is not followed where it must not be.
        EXPECT_LT(OpenRegularFile(dir / "to-plain", O_RDONLY | O_NOFOLLOW), 0);

        // A copy neither reads a pipe nor takes one for a missing file.
        errno = 0;
        EXPECT_FALSE(CopyFile(dir / "to-pipe", dir / "copy", false));
        EXPECT_EQ(errno, ENOTREGULAR);
        EXPECT_FALSE(EntryExists(dir / "copy.part"));
        // With replacing forbidden, the existing pipe counts as a taken name.
        EXPECT_FALSE(CopyFile(dir / "plain", dir / "pipe", true));
        // A new file is not written into a pipe in its place.
        errno = 0;
        EXPECT_LT(OpenNewFile(dir / "pipe"), 0);
        EXPECT_EQ(errno, ENOTREGULAR);
    });
    struct stat st {};
    // The pipe must still be a FIFO after all the refused calls.
    ASSERT_EQ(::lstat((dir / "pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Replaced by a copy that may replace: the pipe's name then holds the file.
    EXPECT_TRUE(CopyFile(dir / "plain", dir / "pipe", false));
    // The name now holds a regular file with the copied data.
    EXPECT_EQ(ReadFileBytes(dir / "pipe"), "data");
}
