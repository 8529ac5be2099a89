// Self-running tales on real files: the trailer found at the end of a program file, and the
// making of one from a tale and a program file.
#include "TaleExe.h"

#include "Files.h"
#include "TaleFolderFixture.h"
#include "TestUtil.h"
#include "xTale.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = char(v >> (8 * i));
    return s;
}

class TaleExe : public TaleFolderTest {
  protected:
    void TearDown() override {
        FreeAttachedTale();
        TaleFolderTest::TearDown();
    }
    // A tale of two pages saved as Name in the test folder.
    std::string SavedTale(const std::string& name) {
        tale->FPages->Add(2);
        const std::string path = dir / name;
        tale->SaveToFile(path);
        return path;
    }
    // Bytes that stand in for the player's program file.
    std::string FakeProgram() {
        std::string bytes = "\x7f"
                            "ELF";
        for (int i = 0; i < 70000; ++i)
            bytes += char(i * 7 + 3);
        WriteFileBytes(dir / "player", bytes);
        return dir / "player";
    }
};

TEST_F(TaleExe, TrailerMagicTable) {
    const std::string program = "PROGRAM-BYTES"; // the tale starts at 13
    const std::string taleBytes = "TALE-BYTES";
    struct Case {
        std::string magic;
        bool attached;
    } cases[] = {
        {"VIMBRA_TALE", true},  {"VIMBRA_MESE", true},
        {"vimbra_tale", false}, // the magic is compared with case
        {"VIMBRA_TALX", false}, {std::string("VIMBRA_TAL\0", 11), false}, // a text that ends early
        {"plain bytes", false}, // a plain player's last bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magic);
        const std::string file = dir / "exe";
        WriteFileBytes(file, program + taleBytes + c.magic + Le32(13));
        EXPECT_EQ(CheckAttachedTale(file), c.attached);
        ASSERT_EQ(AttachedTale != nullptr, c.attached);
        if (c.attached) {
            EXPECT_EQ(AttachedTale->Position(), 13);
            char b[4] = {};
            AttachedTale->ReadBuffer(b, 4);
            EXPECT_EQ(std::string(b, 4), "TALE");
        }
        FreeAttachedTale();
    }
    // Files too short for a trailer, missing files and folders carry no tale.
    WriteFileBytes(dir / "short", "VIMBRA_TALE");
    for (const std::string& f : {dir / "short", dir / "missing", dir.Path()}) {
        EXPECT_FALSE(CheckAttachedTale(f)) << f;
        EXPECT_EQ(AttachedTale, nullptr);
    }
}

TEST_F(TaleExe, OffsetThatPointsNowhereReadsNoTale) {
    // Past the end of the file, and at the program's own bytes.
    for (uint32_t offset : {0xFFFFFFF0u, 0u, 5u}) {
        SCOPED_TRACE(offset);
        WriteFileBytes(dir / "exe", std::string(200, 'x') + "VIMBRA_TALE" + Le32(offset));
        ASSERT_TRUE(CheckAttachedTale(dir / "exe"));
        int rc = 0;
        try {
            rc = tale->LoadFromStream(*AttachedTale);
        } catch (const Exception&) {
            rc = -99; // a failure of the reader, which the window ignores
        }
        EXPECT_NE(rc, 0);
        FreeAttachedTale();
    }
}

TEST_F(TaleExe, MadeFileIsProgramTaleAndTrailer) {
    const std::string talePath = SavedTale("Bear.tale");
    const std::string program = FakeProgram();
    WriteFileBytes(dir / "Bear", "an older program of that name");

    EXPECT_EQ(MakeTaleExe(talePath, program), dir / "Bear");

    const std::string made = ReadFileBytes(dir / "Bear");
    const std::string prog = ReadFileBytes(program);
    const std::string taleBytes = ReadFileBytes(talePath);
    ASSERT_EQ(made.size(), prog.size() + taleBytes.size() + 15);
    EXPECT_EQ(made.substr(made.size() - 15), "VIMBRA_TALE" + Le32(uint32_t(prog.size())));
    EXPECT_TRUE(made.compare(0, prog.size(), prog) == 0);
    EXPECT_TRUE(made.substr(prog.size(), made.size() - 15 - prog.size()) == taleBytes);
    EXPECT_FALSE(FileExists(dir / "Bear.part"));
    EXPECT_EQ(ReadFileBytes(talePath), taleBytes);

    struct stat st {};
    ASSERT_EQ(::stat((dir / "Bear").c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);

    // The made program finds its tale, and the reader stops before the trailer.
    ASSERT_TRUE(CheckAttachedTale(dir / "Bear"));
    EXPECT_EQ(AttachedTale->Position(), int64_t(prog.size()));
    tale->Clear();
    EXPECT_EQ(tale->LoadFromStream(*AttachedTale), 0);
    EXPECT_EQ(tale->PageCount(), 2);
}

TEST_F(TaleExe, RefusedTargetsLeaveEverythingAsItWas) {
    const std::string program = FakeProgram();
    const std::string plain = SavedTale("Bear.tale");
    const std::string taleBytes = ReadFileBytes(plain);

    // A tale without an extension would be replaced by its own program.
    CopyFile(plain, dir / "NoExt", false);
    EXPECT_THROW(MakeTaleExe(dir / "NoExt", program), Exception);
    EXPECT_EQ(ReadFileBytes(dir / "NoExt"), taleBytes);

    // A folder of the target's name stays a folder with its contents.
    CopyFile(plain, dir / "Cat.tale", false);
    ForceDirectories(dir / "Cat");
    WriteFileBytes(dir / "Cat/keep", "k");
    EXPECT_THROW(MakeTaleExe(dir / "Cat.tale", program), Exception);
    EXPECT_EQ(ReadFileBytes(dir / "Cat/keep"), "k");

    // The program being copied is never replaced by its own copy.
    CopyFile(plain, dir / "player.tale", false);
    const std::string prog = ReadFileBytes(program);
    EXPECT_THROW(MakeTaleExe(dir / "player.tale", program), Exception);
    EXPECT_EQ(ReadFileBytes(program), prog);

    // A tale that cannot be read stops the making halfway: the old program of that name
    // stays and no partial file is left.
    WriteFileBytes(dir / "Gone", "old program");
    EXPECT_THROW(MakeTaleExe(dir / "Gone.tale", program), Exception);
    EXPECT_EQ(ReadFileBytes(dir / "Gone"), "old program");
    EXPECT_FALSE(FileExists(dir / "Gone.part"));

    // A folder that cannot be written to.
    if (::geteuid() != 0) {
        ForceDirectories(dir / "ro");
        CopyFile(plain, dir / "ro/Bear.tale", false);
        ::chmod((dir / "ro").c_str(), 0555);
        EXPECT_THROW(MakeTaleExe(dir / "ro/Bear.tale", program), Exception);
        ::chmod((dir / "ro").c_str(), 0755);
        EXPECT_FALSE(FileExists(dir / "ro/Bear"));
        EXPECT_FALSE(FileExists(dir / "ro/Bear.part"));
    }
}

} // namespace
