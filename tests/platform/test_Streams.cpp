#include "Streams.h"
#include "Files.h"
#include "PipeGuard.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

TEST(MemoryStream, ReadPastTheEndRaisesTheReadError) {
    TMemoryStream m;
    m.WriteBuffer("abc", 3);
    m.SetPosition(1);
    char buf[4];
    try {
        m.ReadBuffer(buf, 3);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
    m.SetPosition(0);
    EXPECT_EQ(m.Read(buf, 10), 3);
    EXPECT_EQ(m.Position(), 3);
}

TEST(MemoryStream, WritesGrowTheStreamAndSeekClamps) {
    TMemoryStream m;
    m.SetPosition(4);
    m.WriteBuffer("x", 1);
    EXPECT_EQ(m.Size(), 5);
    EXPECT_EQ(m.Seek(-10, soCurrent), 0);
    m.SetSize(2);
    EXPECT_EQ(m.Size(), 2);
}

TEST(FileStream, CreateWriteReadAndFailures) {
    TTempDir dir;
    {
        TFileStream f(dir / "a.bin", fmCreate);
        f.WriteBuffer("hello", 5);
    }
    TMemoryStream m;
    m.LoadFromFile(dir / "a.bin");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Memory()), 5), "hello");
    EXPECT_THROW(TFileStream(dir / "missing", fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir.Path(), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir / "no/such/x", fmCreate), EFCreateError);

    TMemoryStream dest;
    TFileStream f(dir / "a.bin", fmOpenRead);
    f.SetPosition(3);
    dest.CopyFrom(f, 0); // 0 copies the whole source from its start
    EXPECT_EQ(dest.Size(), 5);
}

// Pieces read across, and freed once read past: a seek back into one that is gone fails.
TEST(PieceStream, ReadsAcrossPiecesAndForgetsThePassedOnes) {
    TPieceStream s;
    std::memcpy(s.AddPiece(4), "abcd", 4);
    std::memcpy(s.AddPiece(5), "efghX", 5);
    s.TrimLastPiece(4);
    std::memcpy(s.AddPiece(2), "ij", 2);
    EXPECT_EQ(s.Size(), 10);
    char buf[8] = {};
    s.ReadBuffer(buf, 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(s.Remaining(), 4);
    s.Seek(-2, soCurrent); // still in the piece being read
    s.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "efg");
    EXPECT_THROW(s.SetPosition(1), EReadError);
    s.Seek(1, soCurrent);
    EXPECT_EQ(s.Read(buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "ij");
    EXPECT_EQ(s.Read(buf, 8), 0);
}

// Fed from another thread, a piece stream is read as its pieces come: a read or a question for
// more bytes than have come waits for them or for the end; past the end a feed that failed
// raises its failure, one that did not is a short read. An abandoned stream frees what comes.
// A feeder far ahead of its reader waits for it, but not for a reader that waits for more than
// has come (a piece larger than the lead: they would wait for each other), nor for one that has
// stopped.
TEST(PieceStream, AFeederAheadWaitsOnlyForAReaderThatCanCatchUp) {
    constexpr int64_t lead = 100;
    TPieceStream s;
    s.BeginFeed();
    s.AddPiece(TPieceBuffer(300), 300);
    EXPECT_TRUE(s.FeederAhead(lead));
    char buf[250];
    s.ReadBuffer(buf, 250);
    EXPECT_FALSE(s.FeederAhead(lead)); // 50 bytes ahead
    s.AddPiece(TPieceBuffer(300), 300);
    EXPECT_TRUE(s.FeederAhead(lead));
    // The reader asks for more than there is and waits for it.
    std::thread reader([&] { EXPECT_TRUE(s.Holds(1000)); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (s.FeederAhead(lead) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_FALSE(s.FeederAhead(lead));
    s.AddPiece(TPieceBuffer(1000), 1000);
    reader.join();
    EXPECT_TRUE(s.FeederAhead(lead)); // the reader got what it waited for and waits no more
    s.Abandon();
    EXPECT_FALSE(s.FeederAhead(lead));
    s.EndFeed();
}

TEST(PieceStream, FedFromAnotherThreadReadsAsThePiecesCome) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing feed" : "sound feed");
        TPieceStream s;
        s.BeginFeed();
        std::thread feeder([&] {
            for (size_t at = 0; at < text.size(); at += 5) {
                const int64_t n = int64_t(std::min<size_t>(5, text.size() - at));
                TPieceBuffer piece(n);
                std::memcpy(piece.get(), text.data() + at, size_t(n));
                s.AddPiece(std::move(piece), n);
                std::this_thread::yield();
            }
            s.EndFeed(fails ? std::make_exception_ptr(std::runtime_error("broken")) : nullptr);
        });
        std::string got(text.size(), '\0');
        EXPECT_TRUE(s.Holds(20));
        s.ReadBuffer(got.data(), 20);
        EXPECT_TRUE(s.Holds(int64_t(text.size()) - 20));
        s.ReadBuffer(got.data() + 20, int64_t(text.size()) - 20);
        EXPECT_EQ(got, text);
        char c;
        if (fails) {
            EXPECT_THROW(s.Holds(1), std::runtime_error);
            EXPECT_THROW(s.Read(&c, 1), std::runtime_error);
        } else {
            EXPECT_FALSE(s.Holds(1));
            EXPECT_EQ(s.Read(&c, 1), 0);
            EXPECT_EQ(s.Size(), int64_t(text.size()));
        }
        feeder.join();
    }
    // Abandoned while fed: later pieces are dropped as they come, the feed still ends.
    TPieceStream s;
    s.BeginFeed();
    s.Abandon();
    std::thread feeder([&] {
        for (int i = 0; i < 100; ++i) s.AddPiece(TPieceBuffer(1 << 20), 1 << 20);
        s.EndFeed();
    });
    feeder.join();
    EXPECT_EQ(s.Failure(), nullptr);
}

// A file stream opens only a regular file: a named pipe or a device under a file's name is
// refused at once in every mode, with a reason the string table translates.
TEST(FileStream, ANamedPipeOrADeviceIsRefusedAtOnce) {
    TTempDir dir;
    ASSERT_EQ(::mkfifo((dir / "zzz.tale").c_str(), 0666), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.mp3").c_str()), 0);
    EndsWithin(30, dir / "zzz.tale", [&] {
        for (const std::string& name :
             {dir / "zzz.tale", dir / "zero.mp3", std::string("/dev/null")})
            for (const unsigned mode :
                 {unsigned(fmOpenRead), unsigned(fmOpenReadWrite), unsigned(fmOpenWrite)}) {
                try {
                    TFileStream f(name, mode);
                    ADD_FAILURE() << name << " was opened in mode " << mode;
                } catch (const EFOpenError& e) {
                    ASSERT_EQ(e.Text().Args.size(), 2u);
                    EXPECT_EQ(e.Text().Key, "512");
                    EXPECT_EQ(e.Text().Args[0].English, name);
                    EXPECT_EQ(e.Text().Args[1].Key, "534a") << name;
                }
            }
        TMemoryStream m;
        EXPECT_THROW(m.LoadFromFile(dir / "zzz.tale"), EFOpenError);
    });
}

namespace {
// Acts as another user (and group) until the end of the scope.
struct TAsUser {
    explicit TAsUser(uid_t uid) {
        EXPECT_EQ(::setegid(uid), 0);
        EXPECT_EQ(::seteuid(uid), 0);
    }
    ~TAsUser() {
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
    }
};
} // namespace

// A file that cannot be replaced says why: another user's file in a folder shared by all,
// whatever its mode; a read-only file, which binds the administrator too; a folder the user may
// not write in. The file is left as it was, and nothing is left beside it.
TEST(ReplaceFileStream, ARefusedFileSaysTheTrueReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root";
    TTempDir dir;
    constexpr uid_t pupil = 1000, other = 1001;
    const std::string shared = dir / "shared/", locked = dir / "locked/";
    ASSERT_TRUE(ForceDirectories(shared) && ForceDirectories(locked));
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
    const auto file = [](const std::string& path, uid_t owner, mode_t mode) {
        WriteFileBytes(path, "old");
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    };
    file(shared + "Theirs.tale", other, 0644);
    file(shared + "TheirsOpen.tale", other, 0666);
    file(shared + "MineLocked.tale", pupil, 0444);
    file(shared + "Mine.tale", pupil, 0644);
    file(locked + "MineThere.tale", pupil, 0666);
    file(dir / "RootsLocked.tale", 0, 0444);
    const struct {
        std::string path;
        uid_t user;
        const char* key; // of the reason; nullptr for a save that goes through
    } cases[] = {
        {shared + "Theirs.tale", pupil, "534c"},     {shared + "TheirsOpen.tale", pupil, "534c"},
        {shared + "MineLocked.tale", pupil, "534b"}, {locked + "New.tale", pupil, "534d"},
        {locked + "MineThere.tale", pupil, "534d"},  {dir / "RootsLocked.tale", 0, "534b"},
        {shared + "Mine.tale", pupil, nullptr},      {shared + "Theirs.tale", 0, nullptr},
    };
    for (const auto& c : cases) {
        try {
            TAsUser as(c.user);
            TReplaceFileStream f(c.path);
            f.WriteBuffer("new", 3);
            f.Commit();
            EXPECT_EQ(c.key, nullptr) << c.path << " was replaced by " << c.user;
        } catch (const EFCreateError& e) {
            if (!c.key) {
                ADD_FAILURE() << c.path << " " << c.user << ": " << e.what();
            } else {
                EXPECT_EQ(e.Text().Key, c.key) << c.path << " " << c.user << ": " << e.what();
            }
            EXPECT_EQ(EntryExists(c.path) ? ReadFileBytes(c.path) : "old", "old") << c.path;
            continue;
        }
        if (!c.key) {
            EXPECT_EQ(ReadFileBytes(c.path), "new") << c.path;
        }
    }
    EXPECT_FALSE(EntryExists(locked + "New.tale"));
    EXPECT_EQ(FindFiles(shared).size(), 4u);
    EXPECT_EQ(FindFiles(locked).size(), 1u);
}
