#include "Streams.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
