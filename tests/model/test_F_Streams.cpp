/*
 * Tests tagged-field streams. Each value is written as a four-byte little-endian length followed
 * by its bytes, and may be preceded by a five-character tag. The tests cover the readers'
 * rejection of lengths that do not fit, and FindText's case-blind search and the stream position
 * it leaves.
 */
#include "F_Streams.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

// An empty string is stored as length 1 with a zero byte. An integer always has length 4. A point
// is 8 bytes, x then y (320 = 0x140). A boolean is one byte, 'T' or 'F'.
TEST(TaggedFields, WritersProduceTheExactBytes) {
    const struct {
        void (*write)(TStream&);
        std::string bytes;
    } cases[] = {
        {[](TStream& s) { WriteStr(s, "ab"); }, std::string("\x02\0\0\0ab", 6)},
        {[](TStream& s) { WriteStr(s, ""); }, std::string("\x01\0\0\0\0", 5)},
        {[](TStream& s) { WriteInt(s, 100); }, std::string("\x04\0\0\0\x64\0\0\0", 8)},
        {[](TStream& s) { WriteInt(s, -2); }, std::string("\x04\0\0\0\xFE\xFF\xFF\xFF", 8)},
        {[](TStream& s) { WritePoint(s, {320, 240}); },
         std::string("\x08\0\0\0\x40\x01\0\0\xF0\0\0\0", 12)},
        {[](TStream& s) { WriteBool(s, true); }, std::string("\x01\0\0\0T", 5)},
        {[](TStream& s) { WriteTagBool(s, "FLIPH", false); }, std::string("FLIPH\x01\0\0\0F", 10)},
        {[](TStream& s) { WriteTagStr(s, "!SND_", "x"); }, std::string("!SND_\x01\0\0\0x", 10)},
        {[](TStream& s) { WriteTagInt(s, "ID___", 3); }, std::string("ID___\x04\0\0\0\x03\0\0\0", 13)},
    };
    for (const auto& c : cases) {
        TMemoryStream m;
        c.write(m);
        EXPECT_EQ(StreamText(m), c.bytes);
    }
}

TEST(TaggedFields, ReadersTakeBackWhatWasWritten) {
    TMemoryStream m;
    WriteTagStr(m, "!TEXT", "");
    WriteTagInt(m, "ID___", -7);
    WritePoint(m, {-1, 2});
    WriteBool(m, true);
    m.SetPosition(0);
    EXPECT_EQ(ReadTag(m), "!TEXT");
    std::string s;
    ReadStr(m, s);
    // Writing the read-back zero character again gives exactly the empty string's bytes, so the
    // round trip is stable.
    EXPECT_EQ(s, std::string(1, '\0')); // a stored empty text is one zero character
    TMemoryStream again;
    WriteStr(again, s);
    EXPECT_EQ(StreamText(again), std::string("\x01\0\0\0\0", 5));
    EXPECT_EQ(ReadTag(m), "ID___");
    int32_t v = 0;
    ReadValue(m, v);
    EXPECT_EQ(v, -7);
    TPoint p;
    ReadPoint(m, p);
    EXPECT_EQ(p, (TPoint{-1, 2}));
    bool b = false;
    ReadBool(m, b);
    EXPECT_TRUE(b);
    // Nothing left over shows each reader consumed exactly its own field.
    EXPECT_EQ(m.Remaining(), 0);
}

TEST(TaggedFields, BooleanIsTrueOnlyForUpperCaseT) {
    auto m = StreamOf(std::string("\x01\0\0\0t", 5));
    bool b = true;
    ReadBool(m, b);
    EXPECT_FALSE(b);
}

TEST(TaggedFields, PointIgnoresItsStoredLength) {
    // The stored length says 2, yet both four-byte coordinates are read.
    auto m = StreamOf(std::string("\x02\0\0\0\x05\0\0\0\x06\0\0\0", 12));
    TPoint p;
    ReadPoint(m, p);
    EXPECT_EQ(p, (TPoint{5, 6}));
}

TEST(TaggedFields, LengthsThatDoNotFitAreRejected) {
    // negative is −1, pastEnd claims 16 bytes with only 3 following, huge is about 2 GB, and cut
    // has only three of the four length bytes. On each failure the target keeps its old value.
    const std::string negative("\xFF\xFF\xFF\xFF", 4), pastEnd("\x10\0\0\0abc", 7),
        huge("\x00\xFF\xFF\x7F", 4), cut("\x03\0\0", 3);
    // Any length but 4 cannot be an integer.
    for (const auto& bytes : {negative, pastEnd, huge, cut, std::string("\x02\0\0\0ab", 6),
                              std::string("\x08\0\0\0\x01\0\0\0\x02\0\0\0", 12)}) {
        auto m = StreamOf(bytes);
        int32_t target = 12345;
        EXPECT_THROW(ReadValue(m, target), EStreamError);
        EXPECT_EQ(target, 12345);
    }
    for (const auto& bytes : {negative, pastEnd, huge, cut}) {
        auto m = StreamOf(bytes);
        std::string s = "keep";
        EXPECT_THROW(ReadStr(m, s), EStreamError);
        EXPECT_EQ(s, "keep");
        auto m2 = StreamOf(bytes);
        bool b = true;
        EXPECT_THROW(ReadBool(m2, b), EStreamError);
    }
    // A boolean with zero length is rejected.
    auto empty = StreamOf(std::string("\0\0\0\0", 4));
    bool b;
    EXPECT_THROW(ReadBool(empty, b), EStreamError);
    // A tag shorter than five characters fails with EReadError, not the length error type.
    auto shortTag = StreamOf("!PIC");
    EXPECT_THROW(ReadTag(shortTag), EReadError);
}

// FindText returns the stream offset where the match starts and leaves the position just past it:
// 64 + 5 = 69. In "TTHUMB" the second 'T' breaks the first attempt, and the search resumes after
// that byte without retrying it as a new start, so nothing is found and the position ends at 6.
// Starting at position 1 skips the first THUMB, and the result stays an absolute offset (6).
TEST(TaggedFields, FindTextMatchesWithoutCaseAndDoesNotRecompareTheBreakingByte) {
    TMemoryStream header;
    header.WriteBuffer(std::string(64, 'x').data(), 64);
    WriteTagInt(header, "THUMB", 0);
    header.SetPosition(0);
    EXPECT_EQ(FindText(header, "THUMB"), 64);
    EXPECT_EQ(header.Position(), 69);

    auto lower = StreamOf("..thumb..");
    EXPECT_EQ(FindText(lower, "THUMB"), 2);
    auto broken = StreamOf("TTHUMB");
    EXPECT_EQ(FindText(broken, "THUMB"), -1);
    EXPECT_EQ(broken.Position(), 6);
    auto fromMiddle = StreamOf("THUMB-THUMB");
    fromMiddle.SetPosition(1);
    EXPECT_EQ(FindText(fromMiddle, "thumb"), 6);
}
