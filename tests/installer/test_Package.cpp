// The product package: opening it, the three targets of LoadEntry, the damaged forms, and the
// widening of folder-wide copy jobs.
#include "InstallerFixture.h"

#include "BmpFile.h"
#include "JpegFile.h"
#include "Streams.h"
#include "pngImage32.h"

#include <bzlib.h>

namespace {
// Each line is followed by ";", so an empty list gives "" and the lines "a" and "b" give "a;b;".
// The exact string therefore also checks how many lines there are.
std::string Lines(const TStringList& l) {
    std::string r;
    for (int i = 0; i < l.Count(); ++i) r += l[i] + ";";
    return r;
}

// The picture is 3 by 2 pixels in one colour. It is encoded as BMP, as JPEG at quality 90, or as
// PNG for any other kind, and returned as the stream's bytes. Tests check that the width is 3 to
// know that a decode really happened.
std::string Picture(const char* kind) {
    TBitmap32 b(3, 2, 0xFF336699);
    TMemoryStream m;
    if (std::string(kind) == "bmp") SaveBmp32ToStream(b, m);
    else if (std::string(kind) == "jpg") SaveJpegToStream(b, m, 90);
    else SaveBitmap32ToPngStream(m, b, nullptr, false);
    return StreamText(m);
}

// The index line of Name in a plain index.
size_t IndexLineAt(const std::string& file, const std::string& name) {
    // The search needs a CR LF before the name. It returns the offset just past that CR LF, which
    // is where the name itself begins.
    return file.find("\r\n" + name + "=") + 2;
}
} // namespace

class Package : public TInstallerFixture {};

TEST_F(Package, InstallIniIsFoundWithoutCaseInThePackageAndBesideTheInstaller) {
    // The entry is packed as "Install.ini" and looked up as "install.ini", so matching ignores
    // letter case.
    Open(MakeInstaller({{"Install.ini", "[GENERAL]\r\nPROJECT_ID=P\r\n"}}));
    EXPECT_TRUE(PackagePresent);
    TStringList l;
    EXPECT_TRUE(LoadEntry("install.ini", l));
    EXPECT_EQ(Lines(l), "[GENERAL];PROJECT_ID=P;");

    TTempDir other;
    // The package is closed before reopening. The new "Install" file has no trailer, so
    // OpenPackage finds no package and LoadEntry falls back to the Install.ini in InstallerFolder.
    ClosePackageStream();
    const std::string bare = other / "Install";
    WriteFileBytes(bare, "no package here");
    WriteFileBytes(other / "Install.ini", "[START]\nIMG=x.jpg\n");
    // InstallerFolder is set before the stream is opened, so the fallback looks in the other
    // folder and not in the fixture's.
    InstallerFolder = other.Path();
    OpenPackageStream(bare);
    PackagePresent = OpenPackage();
    EXPECT_FALSE(PackagePresent);
    EXPECT_TRUE(LoadEntry("install.ini", l));
    EXPECT_EQ(Lines(l), "[START];IMG=x.jpg;");
    // A missing entry returns false and empties the list, which still held the two lines loaded
    // just before.
    EXPECT_FALSE(LoadEntry("missing.ini", l));
    EXPECT_EQ(l.Count(), 0);
}

TEST_F(Package, FileTargetsGetStoredAndPackedEntriesAsTheFileWas) {
    // The 17 bytes hold a NUL, CR LF and 0xFF, so the extracted file must match byte for byte. The
    // length argument keeps the NUL.
    const std::string bytes("stored \0 bytes\r\n\xFF", 17);
    TPackOptions stored;
    // The "*.bin" entry is stored as it is, while "b.chm" is packed, so both ways of extracting
    // are tried. Both are looked up under names in a different letter case.
    stored.StoredMasks = {"*.bin"};
    Open(MakeInstaller({{"HELP\\a.bin", bytes}, {"b.chm", bytes + bytes}}, stored));
    for (const auto& [name, expected] :
         std::map<std::string, std::string>{{"help\\A.BIN", bytes}, {"b.chm", bytes + bytes}}) {
        std::string target = Dir / "out.bin";
        ASSERT_TRUE(LoadEntry(name, target)) << name;
        // A target taken from the package keeps the path the caller gave.
        EXPECT_EQ(target, Dir / "out.bin");
        EXPECT_EQ(ReadFileBytes(target), expected) << name;
    }
    // Written whole through a new file; no part file stays behind.
    EXPECT_FALSE(FileExists(Dir / "out.bin.part"));
}

TEST_F(Package, AFileTargetBesideTheInstallerNamesThatFileAndCopiesNothing) {
    Open(MakeBareInstaller());
    Beside("install.chm", "help");
    std::string target = Dir / "tmp-install.chm";
    EXPECT_TRUE(LoadEntry("INSTALL.CHM", target));
    // For an entry beside the installer, LoadEntry points the target at that file, and the given
    // path is never created.
    EXPECT_EQ(target, Dir / "inst/install.chm");
    EXPECT_FALSE(FileExists(Dir / "tmp-install.chm"));
}

TEST_F(Package, PictureTargetsTakeBmpAndJpgFromThePackageAndAnyKnownFormatBeside) {
    Open(MakeInstaller({{"SETUP\\a.bmp", Picture("bmp")}, {"SETUP\\b.jpg", Picture("jpg")},
                        {"SETUP\\c.png", Picture("png")}, {"SETUP\\d.jpeg", Picture("jpg")}}));
    // From the package, only BMP and JPG decode. PNG and ".jpeg" return false there, though both
    // load when the same files lie beside the installer.
    struct Case {
        const char* name;
        bool loads;
    } cases[] = {{"SETUP\\a.bmp", true}, {"setup\\B.JPG", true}, {"SETUP\\c.png", false},
                 {"SETUP\\d.jpeg", false}};
    for (const Case& c : cases) {
        TBitmap32 b;
        EXPECT_EQ(LoadEntry(c.name, b), c.loads) << c.name;
        if (c.loads) {
            EXPECT_EQ(b.Width(), 3) << c.name;
        }
    }
    ClosePackageStream();
    Open(MakeBareInstaller());
    Beside("SETUP\\c.png", Picture("png"));
    Beside("SETUP\\d.jpeg", Picture("jpg"));
    for (const char* name : {"SETUP\\c.png", "SETUP\\d.jpeg"}) {
        TBitmap32 b;
        EXPECT_TRUE(LoadEntry(name, b)) << name;
        EXPECT_EQ(b.Width(), 3) << name;
    }
}

TEST_F(Package, LoadEntryReadsAsManyBytesAsTheEntrySays) {
    TPackOptions plain;
    // PlainIndex gives a text index and "*" stores every entry, so "|10" is the stored length of
    // "one\r\ntwo\r\n" (5 + 5 bytes).
    plain.PlainIndex = true;
    plain.StoredMasks = {"*"};
    const std::string program = MakeInstaller({{"a.txt", "one\r\ntwo\r\n"}}, plain);
    std::string file = ReadFileBytes(program);
    const size_t line = IndexLineAt(file, "a.txt");
    const size_t bar = file.find('|', line);
    ASSERT_EQ(file.substr(bar, 3), "|10");
    // Two digits replace two digits, so the file size and every offset stay the same. Still
    // exactly two lines come back, because the length is read from the entry.
    file.replace(bar + 1, 2, "99"); // the index lies about the length
    WriteFileBytes(program, file);
    Open(program);
    TStringList l;
    EXPECT_TRUE(LoadEntry("a.txt", l));
    EXPECT_EQ(Lines(l), "one;two;");
}

TEST_F(Package, TrailersAndIndexBlocksThatDoNotMatchMeanNoPackage) {
    TPackOptions plain;
    plain.PlainIndex = true;
    const std::string program = MakeInstaller({{"install.ini", "[GENERAL]\r\n"}}, plain);
    const std::string good = ReadFileBytes(program);
    const size_t size = good.size();
    // The last 8 bytes are two 32-bit offsets: the index at size-8 and the header at size-4.
    const size_t index = U32At(good, size - 8);
    const size_t header = U32At(good, size - 4);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"header offset 0", [&](std::string& s) { PutU32At(s, size - 4, 0); }},
        {"header offset past the end", [&](std::string& s) { PutU32At(s, size - 4, uint32_t(size)); }},
        {"header text in lower case", [&](std::string& s) { s[header] = 'v'; }},
        {"index offset 0", [&](std::string& s) { PutU32At(s, size - 8, 0); }},
        {"index tagged IDXQ", [&](std::string& s) { s[index + 3] = 'Q'; }},
        {"no trailer at all", [&](std::string& s) { s = "tiny"; }},
    };
    // Each case damages a fresh copy of the good file. Every damage must leave no package and an
    // empty index, without an exception.
    for (const Case& c : cases) {
        std::string file = good;
        c.damage(file);
        WriteFileBytes(program, file);
        ClosePackageStream();
        Open(program);
        EXPECT_FALSE(PackagePresent) << c.what;
        EXPECT_EQ(PackageIndex.Count(), 0) << c.what;
    }
}

TEST_F(Package, DamagedPackagesAreRefusedWithAClearError) {
    TPackOptions plain;
    plain.PlainIndex = true;
    const std::string program =
        MakeInstaller({{"a.txt", std::string(5000, 'a')}, {"b.txt", "bee"}}, plain);
    const std::string good = ReadFileBytes(program);
    const size_t size = good.size();
    const size_t index = U32At(good, size - 8);
    const size_t a = std::stoul(good.substr(good.find('=', IndexLineAt(good, "a.txt")) + 1));
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"an entry length past the index", [&](std::string& s) { PutU32At(s, a + 4, 0x7FFFFFF0); }},
        {"an index offset past the entries", [&](std::string& s) {
             const size_t bar = s.find('|', IndexLineAt(s, "b.txt"));
             const size_t eq = s.rfind('=', bar);
             // b.txt's offset is overwritten with as many 9s as it had digits, so the file keeps
             // its size.
             s.replace(eq + 1, bar - eq - 1, std::string(bar - eq - 1, '9'));
         }},
        {"an index block running past the end", [&](std::string& s) { PutU32At(s, index + 4, 0x10000); }},
        {"an entry of another kind", [&](std::string& s) { s[a] = 'X'; }},
    };
    for (const Case& c : cases) {
        std::string file = good;
        c.damage(file);
        WriteFileBytes(program, file);
        ClosePackageStream();
        // InstallerFolder is set before the stream is opened, the same order as in the first test.
        // OpenPackage is called bare so that its throw is what gets checked.
        InstallerFolder = ExtractFilePath(program);
        OpenPackageStream(program);
        EXPECT_THROW(OpenPackage(), EPackageError) << c.what;
    }
}

TEST_F(Package, PackedDataThatDoesNotEndOrUnpacksTooFarIsAnError) {
    Open(MakeInstaller({{"zeros.bin", std::string(100000, '\0')}, {"text.txt", "hello"}}));
    // 50000 is below the 100000 unpacked zeros, so extraction throws and leaves no target file
    // behind.
    MaxPackageEntrySize = 50000;
    std::string target = Dir / "out.bin";
    EXPECT_THROW(LoadEntry("zeros.bin", target), EPackageError);
    EXPECT_FALSE(FileExists(target));

    // A compressed entry cut short: its length field made smaller, the stream does not end.
    MaxPackageEntrySize = int64_t(512) << 20;
    ClosePackageStream();
    const std::string program = Dir / "inst/Install";
    std::string file = ReadFileBytes(program);
    std::string value;
    ASSERT_TRUE(FindPackageEntry("text.txt", value));
    const size_t offset = std::stoul(value);
    // The length field at offset+4 shrinks by 6, so the compressed stream ends before its end
    // marker.
    PutU32At(file, offset + 4, U32At(file, offset + 4) - 6);
    WriteFileBytes(program, file);
    Open(program);
    TStringList l;
    EXPECT_THROW(LoadEntry("text.txt", l), EPackageError);
    // A stored entry with unpackable bytes cannot be told from a good one; a packed one can.
}

TEST_F(Package, WidenFolderCopiesAddsAJobPairForEverySubFolderBesideTheInstaller) {
    Open(MakeBareInstaller());
    // Beside creates figure\A\B and TALE\Sub. Each matching COPY of "*.*" gains a MAKEDIR and COPY
    // pair for each subfolder, parent before child, keeping any "->S1" suffix.
    Beside("figure\\A\\B\\x.png", "x");
    Beside("TALE\\Sub\\t.tale", "t");
    struct Case {
        const char* job;
        std::vector<std::string> widened;
    } cases[] = {
        {"COPY(\"%SRCROOT%\\FIGURE\\*.*\"|\"%DSTROOT%\\FIGURE\\\")->S1",
         {"COPY(\"%SRCROOT%\\FIGURE\\*.*\"|\"%DSTROOT%\\FIGURE\\\")->S1",
          "MAKEDIR(%DSTROOT%\\FIGURE\\A)->S1",
          "COPY(\"%SRCROOT%\\FIGURE\\A\\*.*\"|\"%DSTROOT%\\FIGURE\\A\\\")->S1",
          "MAKEDIR(%DSTROOT%\\FIGURE\\A\\B)->S1",
          "COPY(\"%SRCROOT%\\FIGURE\\A\\B\\*.*\"|\"%DSTROOT%\\FIGURE\\A\\B\\\")->S1"}},
        {"COPY(%SRCROOT%\\TALE\\*.*|%DOCPATH%\\TALES)",
         {"COPY(%SRCROOT%\\TALE\\*.*|%DOCPATH%\\TALES)", "MAKEDIR(%DOCPATH%\\TALES\\TALE\\Sub)",
          "COPY(\"%SRCROOT%\\TALE\\Sub\\*.*\"|\"%DOCPATH%\\TALES\\TALE\\Sub\\\")"}},
        // The script's letter case is kept: figure/ is not FIGURE/ on the disk.
        {"COPY(\"%SRCROOT%\\figure\\*.*\"|\"%DSTROOT%\\figure\\\")",
         {"COPY(\"%SRCROOT%\\figure\\*.*\"|\"%DSTROOT%\\figure\\\")", "MAKEDIR(%DSTROOT%\\figure\\A)",
          "COPY(\"%SRCROOT%\\figure\\A\\*.*\"|\"%DSTROOT%\\figure\\A\\\")", "MAKEDIR(%DSTROOT%\\figure\\A\\B)",
          "COPY(\"%SRCROOT%\\figure\\A\\B\\*.*\"|\"%DSTROOT%\\figure\\A\\B\\\")"}},
        // Only folders beside the installer are scanned.
        {"COPY(%SRCROOT%\\PACKED\\*.*|%DSTROOT%\\PACKED\\)", {"COPY(%SRCROOT%\\PACKED\\*.*|%DSTROOT%\\PACKED\\)"}},
        {"MAKEDIR(%DSTROOT%\\*.*)", {"MAKEDIR(%DSTROOT%\\*.*)"}},
    };
    for (const Case& c : cases) {
        TStringList jobs;
        jobs.Add(c.job);
        // The trailing INI job must stay last, so the widened pairs are inserted right after their
        // own job.
        jobs.Add("INI(A|B|C)");
        WidenFolderCopies(jobs);
        std::vector<std::string> got;
        for (int i = 0; i < jobs.Count(); ++i) got.push_back(jobs[i]);
        std::vector<std::string> expected = c.widened;
        expected.push_back("INI(A|B|C)");
        EXPECT_EQ(got, expected) << c.job;
    }
}

TEST_F(Package, TheInstallersTextsAreBoundedInSizeAndLines) {
    // 70 << 10 is 71,680 bytes against a bound of 65,536, and 2000 newlines against 1000. Each of
    // the four names, whether packed or beside, must throw an error naming the file.
    MaxTextEntrySize = 64 << 10;
    MaxTextEntryLines = 1000;
    const std::string big(70 << 10, 'x'), lines(2000, '\n'), fits = "A=1\r\nB=2\r\n";
    Open(MakeInstaller({{"big.ini", big}, {"lines.inf", lines}, {"fits.ini", fits}}));
    Beside("besidebig.ini", big);
    Beside("besidelines.inf", lines);
    TStringList l;
    for (const char* name : {"big.ini", "lines.inf", "besidebig.ini", "besidelines.inf"}) {
        try {
            LoadEntry(name, l);
            ADD_FAILURE() << name << " was loaded";
        } catch (const EPackageError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(name) + "\" is too large"), std::string::npos)
                << e.what();
        }
        // The list is empty after each refusal, so nothing from a rejected text is kept.
        EXPECT_EQ(l.Count(), 0) << name;
    }
    EXPECT_TRUE(LoadEntry("fits.ini", l));
    EXPECT_EQ(l.Count(), 2);
    // The bounds are plain assignments, not scoped to this test, so they are set to larger values
    // again for the tests that run afterwards.
    MaxTextEntrySize = int64_t(4) << 20;
    MaxTextEntryLines = 100000;
}
