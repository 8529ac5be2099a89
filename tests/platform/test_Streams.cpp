#include "Streams.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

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
