// Self-running tales on real files: the trailer found at the end of a program file, and the
// making of one from a tale and a program file.
#include "TaleExe.h"

#include "Files.h"
#include "TaleFolderFixture.h"
#include "TestUtil.h"
#include "xTale.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    void SetUp() override {
        TaleFolderTest::SetUp();
        ForceDirectories(Made);
    }
    void TearDown() override {
        FreeAttachedTale();
        TaleFolderTest::TearDown();
    }
    // The folder of the tales and programs, apart from the fixture's folders.
    const std::string Made = dir / "made/";
    // A tale of two pages saved as Name in the test folder.
    std::string SavedTale(const std::string& name) {
        tale->FPages->Add(2);
        const std::string path = Made + name;
        tale->SaveToFile(path);
        return path;
    }
    // Bytes that stand in for the player's program file.
    std::string FakeProgram() {
        std::string bytes = "\x7f"
                            "ELF";
        for (int i = 0; i < 70000; ++i)
            bytes += char(i * 7 + 3);
        WriteFileBytes(Made + "player", bytes);
        return Made + "player";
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
        const std::string file = Made + "exe";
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
    WriteFileBytes(Made + "short", "VIMBRA_TALE");
    for (const std::string& f : {Made + "short", Made + "missing", dir.Path()}) {
        EXPECT_FALSE(CheckAttachedTale(f)) << f;
        EXPECT_EQ(AttachedTale, nullptr);
    }
}

TEST_F(TaleExe, OffsetThatPointsNowhereReadsNoTale) {
    // Past the end of the file, and at the program's own bytes.
    for (uint32_t offset : {0xFFFFFFF0u, 0u, 5u}) {
        SCOPED_TRACE(offset);
        WriteFileBytes(Made + "exe", std::string(200, 'x') + "VIMBRA_TALE" + Le32(offset));
        ASSERT_TRUE(CheckAttachedTale(Made + "exe"));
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
    // A self-running tale made earlier under that name is replaced.
    WriteFileBytes(Made + "Bear", "an older program" + std::string("VIMBRA_TALE") + Le32(5));

    EXPECT_EQ(MakeTaleExe(talePath, program), Made + "Bear");

    const std::string made = ReadFileBytes(Made + "Bear");
    const std::string prog = ReadFileBytes(program);
    const std::string taleBytes = ReadFileBytes(talePath);
    ASSERT_EQ(made.size(), prog.size() + taleBytes.size() + 15);
    EXPECT_EQ(made.substr(made.size() - 15), "VIMBRA_TALE" + Le32(uint32_t(prog.size())));
    EXPECT_TRUE(made.compare(0, prog.size(), prog) == 0);
    EXPECT_TRUE(made.substr(prog.size(), made.size() - 15 - prog.size()) == taleBytes);
    EXPECT_EQ(FindFiles(Made).size(), 3u); // the program, the tale and what was made
    EXPECT_EQ(ReadFileBytes(talePath), taleBytes);

    struct stat st {};
    ASSERT_EQ(::stat((Made + "Bear").c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);

    // The made program finds its tale, and the reader stops before the trailer.
    ASSERT_TRUE(CheckAttachedTale(Made + "Bear"));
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
    CopyFile(plain, Made + "NoExt", false);
    EXPECT_THROW(MakeTaleExe(Made + "NoExt", program), Exception);
    EXPECT_EQ(ReadFileBytes(Made + "NoExt"), taleBytes);

    // A folder of the target's name stays a folder with its contents.
    CopyFile(plain, Made + "Cat.tale", false);
    ForceDirectories(Made + "Cat");
    WriteFileBytes(Made + "Cat/keep", "k");
    EXPECT_THROW(MakeTaleExe(Made + "Cat.tale", program), Exception);
    EXPECT_EQ(ReadFileBytes(Made + "Cat/keep"), "k");

    // The program being copied is never replaced by its own copy.
    CopyFile(plain, Made + "player.tale", false);
    const std::string prog = ReadFileBytes(program);
    EXPECT_THROW(MakeTaleExe(Made + "player.tale", program), Exception);
    EXPECT_EQ(ReadFileBytes(program), prog);

    // A tale that cannot be read: an earlier self-running tale of that name stays.
    const std::string earlier = "old program" + std::string("VIMBRA_TALE") + Le32(3);
    WriteFileBytes(Made + "Gone", earlier);
    EXPECT_THROW(MakeTaleExe(Made + "Gone.tale", program), Exception);
    EXPECT_EQ(ReadFileBytes(Made + "Gone"), earlier);

    // A folder that cannot be written to.
    if (::geteuid() != 0) {
        ForceDirectories(Made + "ro");
        CopyFile(plain, Made + "ro/Bear.tale", false);
        ::chmod((Made + "ro").c_str(), 0555);
        EXPECT_THROW(MakeTaleExe(Made + "ro/Bear.tale", program), Exception);
        ::chmod((Made + "ro").c_str(), 0755);
        EXPECT_EQ(FindFiles(Made + "ro/").size(), 1u);
    }
    // Nothing but what the test wrote.
    for (const TSearchRec& r : FindFiles(Made))
        EXPECT_NE(r.Name[0], '.') << r.Name;
}

// Making may replace only a self-running tale made earlier; a file of the target's name that
// is anything else (the editor's program beside its tale, a document without an extension,
// a link), and a file that is no tale, are refused with the target named and nothing written.
TEST_F(TaleExe, OnlyAnEarlierSelfRunningTaleIsReplaced) {
    const std::string program = FakeProgram();
    const std::string tale = SavedTale("VimbraTale.tale");
    const std::string target = Made + "VimbraTale";
    const std::string selfRunning = "PROGRAM" + std::string("TALE") + "VIMBRA_TALE" + Le32(7);
    WriteFileBytes(Made + "other", selfRunning);
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool made;
    } cases[] = {
        {"nothing there", [] {}, true},
        {"an earlier self-running tale", [&] { WriteFileBytes(target, selfRunning); }, true},
        {"one of the old magic", [&] { WriteFileBytes(target, "P" + std::string("VIMBRA_MESE") +
                                                                 Le32(1)); },
         true},
        {"the editor's program", [&] { WriteFileBytes(target, "\x7f" "ELF editor program"); },
         false},
        {"an empty file", [&] { WriteFileBytes(target, ""); }, false},
        {"a trailer in lower case", [&] { WriteFileBytes(target, "P" + std::string("vimbra_tale") +
                                                                     Le32(1)); },
         false},
        {"a link to a self-running tale",
         [&] { ASSERT_EQ(::symlink((Made + "other").c_str(), target.c_str()), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(target.c_str());
        c.plant();
        struct stat before {};
        const bool existed = ::lstat(target.c_str(), &before) == 0;
        const std::string old = existed ? ReadFileBytes(target) : std::string();
        std::string message;
        try {
            MakeTaleExe(tale, program);
        } catch (const Exception& e) {
            message = e.what();
        }
        if (c.made) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(ReadFileBytes(target).size(), ReadFileBytes(program).size() +
                                                        ReadFileBytes(tale).size() + 15);
        } else {
            EXPECT_NE(message.find("\"" + target + "\""), std::string::npos) << message;
            struct stat after {};
            ASSERT_EQ(::lstat(target.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(ReadFileBytes(target), old);
        }
        EXPECT_EQ(ReadFileBytes(Made + "other"), selfRunning);
    }

    // What does not read as a tale is refused before anything is made.
    ::unlink(target.c_str());
    for (const std::string& bytes : {std::string(), std::string("not a tale at all"),
                                     std::string(64, 'x') + "THUMB"}) {
        WriteFileBytes(tale, bytes);
        try {
            MakeTaleExe(tale, program);
            ADD_FAILURE() << "made from " << bytes.size() << " bytes";
        } catch (const Exception& e) {
            EXPECT_NE(std::string(e.what()).find("is not a Vimbra tale"), std::string::npos);
        }
        EXPECT_FALSE(FileExists(target));
    }
    EXPECT_EQ(FindFiles(Made).size(), 3u);
}

// A write that fails (here a file size limit, as a full disk does) names the target and the
// system's reason, and leaves nothing behind.
TEST_F(TaleExe, AFailedWriteNamesTheTargetAndTheReason) {
    const std::string program = FakeProgram();
    const std::string tale = SavedTale("Bear.tale");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 40000; // less than the program file
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        MakeTaleExe(tale, program);
    } catch (const Exception& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(message, "Cannot make \"" + (Made + "Bear") + "\": " + std::strerror(EFBIG));
    EXPECT_EQ(FindFiles(Made).size(), 2u); // the program and the tale
}

// A make killed halfway leaves no file beside the tale.
TEST_F(TaleExe, AKilledMakeLeavesNothingBehind) {
    const std::string tale = SavedTale("Bear.tale");
    // The program file is a pipe, so the make waits halfway for more of it.
    const std::string fifo = Made + "player";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            MakeTaleExe(tale, fifo);
        } catch (...) {
        }
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    const std::string half(100000, 'p');
    ASSERT_EQ(::write(w, half.data(), half.size()), ssize_t(half.size()));
    // Waits until the make has written what it read.
    const auto written = [child] {
        const std::string io = ReadFileBytes("/proc/" + std::to_string(child) + "/io");
        const size_t p = io.find("wchar: ");
        return p == std::string::npos ? 0 : std::stoll(io.substr(p + 7));
    };
    QElapsedTimer t;
    t.start();
    while (written() < int64_t(half.size()) && t.elapsed() < 30000)
        QThread::msleep(10);
    EXPECT_GE(written(), int64_t(half.size()));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(w);
    std::vector<std::string> names;
    for (const TSearchRec& r : FindFiles(Made))
        names.push_back(r.Name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Bear.tale", "player"}));
}

} // namespace
