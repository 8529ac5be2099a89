#include "Streams.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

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
