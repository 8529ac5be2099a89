#include "CodePage.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iconv.h>

namespace {
// The code page through glibc's converter, an independent table.
std::string IconvToUtf8(unsigned char c) {
    iconv_t cd = iconv_open("UTF-8", "CP1250");
    char in[1] = {static_cast<char>(c)};
    char out[8] = {};
    char* pin = in;
    char* pout = out;
    size_t inLeft = 1, outLeft = sizeof out;
    size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return std::string();
    return std::string(out, sizeof out - outLeft);
}
} // namespace

TEST(CodePage, EveryHighByteRoundTripsAndMatchesTheSystemTable) {
    int withCharacter = 0;
    for (int b = 128; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string reference = IconvToUtf8(static_cast<unsigned char>(b));
        if (reference.empty()) {
            EXPECT_EQ(Cp1250ToUnicode(static_cast<unsigned char>(b)), 0) << b;
            continue;
        }
        ++withCharacter;
        EXPECT_EQ(CpToUtf8(one), reference) << b;
        EXPECT_EQ(Utf8ToCp(reference), one) << b;
        EXPECT_EQ(QToCp(CpToQ(one)), one) << b;
        EXPECT_EQ(CpToQ(one).toUtf8().toStdString(), reference) << b;
    }
    EXPECT_EQ(withCharacter, 123);
}

TEST(CodePage, TypedTextsGetQuestionMarksForCharactersOutsideTheCodePage) {
    EXPECT_EQ(QToCp(QString::fromUtf8("a\u4E2Db")), "a?b");
    EXPECT_EQ(CpToUtf8("\xF5rz\xE9s"), "\xC5\x91rz\xC3\xA9s"); // Hungarian o with double acute
}

// A file name reaches the disk with the bytes it came with, whatever its characters.
TEST(CodePage, FileNamesKeepCharactersOutsideTheCodePage) {
    const char* names[] = {
        "/tmp/\xE6\x97\xA5\xE6\x9C\xAC/Vimbra/",   // CJK
        "\xC3\xA1rv\xC3\xADzt\xC5\xB1r\xC5\x91", // Hungarian, all in the code page
        "mix\xE6\x97\xA5\xC3\xA9\xE2\x82\xAC.tale", // outside, inside, the euro sign
        "\xF0\x9F\x98\x80 smile",                   // four bytes
        "\xD0\x96\xD0\xB8\xD0\xB2",                 // Cyrillic, two bytes each
        "\xE2\x80\x8B/\xEF\xBF\xBD",                // zero width space, the replacement character
    };
    for (const char* n : names) {
        const std::string utf8 = n;
        const std::string cp = Utf8ToCp(utf8);
        EXPECT_EQ(CpToUtf8(cp), utf8) << n;
        EXPECT_EQ(CpToQ(cp), QString::fromUtf8(n)) << n;
        EXPECT_EQ(QToCpName(QString::fromUtf8(n)), cp) << n;
        // A kept character holds no "/" and no "." of its own.
        EXPECT_EQ(std::count(cp.begin(), cp.end(), '/'), std::count(utf8.begin(), utf8.end(), '/')) << n;
        EXPECT_EQ(std::count(cp.begin(), cp.end(), '.'), std::count(utf8.begin(), utf8.end(), '.')) << n;
    }
    EXPECT_EQ(Utf8ToCp("\xE6\x97\xA5"), "\x81\xE6\x97\xA5");
    EXPECT_EQ(KeptCharLength("a\x81\xE6\x97\xA5", 1), 4u);
    EXPECT_EQ(KeptCharLength("a\x81\xE6\x97\xA5", 0), 0u);
}

TEST(CodePage, BytesThatAreNotUtf8BecomeQuestionMarks) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"bad\xC3", "bad?"},                // cut sequence
        {"\xC3(", "?("},                    // no continuation byte
        {"\xC0\xAF", "??"},                 // "/" in an overlong form
        {"\xE0\x80\xAF", "???"},            // the same in three bytes
        {"\xED\xA0\x80", "???"},            // a surrogate
        {"\xF4\x90\x80\x80", "????"},       // above U+10FFFF
        {"\xFF\xFE", "??"},
        {"\x81", "?"},                      // the escape byte on its own is no UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp(c.in), c.out) << c.in;
    // In memory, an escape byte not followed by a character stays an unassigned byte.
    EXPECT_EQ(CpToUtf8("\x81" "a"), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(CpToUtf8("\x81\xE6\x97"), "\xEF\xBF\xBD\xC4\x87\xE2\x80\x94");
    EXPECT_EQ(CpToQ("\x81"), QString(QChar(0xFFFD)));
}

// Names that differ as bytes keep different names on the disk, also where the disk's form alone
// would make them one (é in the code page and as a kept character; the unassigned bytes, which
// all become U+FFFD); a name that comes back from the disk as it is stays as it is.
TEST(CodePage, DistinctNamesStayDistinctOnTheDisk) {
    const std::string names[] = {
        "cat",
        "\xE9",
        "\x81\xC3\xA9",
        "\xC9",
        "\x81\xC3\x89",
        "\x83",
        "\x88",
        "\x81",
        "\x81\x81",
        "\x81\xEF\xBF\xBD",
        "\x81\xE6\x97\xA5",
        "\xE6\x97\xA5",
        "\x81\x81\xC3\xA9",
        "x\x90y\x98",
        ":83",
        "a:b",
        "\x81\xC3",
        "\xEF\xBF\xBD",
    };
    std::vector<std::string> disk;
    for (const std::string& n : names) {
        const std::string d = DistinctFileName(n);
        // The disk gives the name back as it is: it is what the programs find there.
        EXPECT_EQ(Utf8ToCp(CpToUtf8(d)), d) << n;
        if (Utf8ToCp(CpToUtf8(n)) == n && n.find(':') == std::string::npos) {
            EXPECT_EQ(d, n);
        }
        disk.push_back(CpToUtf8(d));
    }
    for (size_t i = 0; i < disk.size(); ++i)
        for (size_t j = i + 1; j < disk.size(); ++j)
            EXPECT_NE(disk[i], disk[j]) << names[i] << " and " << names[j];
    EXPECT_EQ(DistinctFileName("\x81\xC3\xA9"), ":81\xC3\xA9");
    EXPECT_EQ(DistinctFileName("x\x83"), "x:83");
    EXPECT_EQ(DistinctFileName("\x81\xE6\x97\xA5"), "\x81\xE6\x97\xA5");
}
