#include "CodePage.h"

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

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    EXPECT_EQ(QToCp(QString::fromUtf8("a\u4E2Db")), "a?b");
    EXPECT_EQ(Utf8ToCp("x\xE4\xB8\xAD"), "x?");
    EXPECT_EQ(Utf8ToCp("bad\xC3"), "bad?"); // cut sequence
    EXPECT_EQ(CpToUtf8("\xF5rz\xE9s"), "\xC5\x91rz\xC3\xA9s"); // Hungarian o with double acute
}
