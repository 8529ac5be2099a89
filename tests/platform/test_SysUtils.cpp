/*
 * Tests the SysUtils helpers: rounding halves to even, case mapping in ASCII and in the code page,
 * parsing integers with hex prefixes and range checks, and Format with a single argument.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>

TEST(SysUtils, RoundsHalvesToEven) {
    const struct {
        double in;
        int64_t out;
    } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {0.4, 0}, {100.4, 100}, {4550.0, 4550}, {-0.5, 0}};
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -0.5 gives 0.
    for (auto c : cases) EXPECT_EQ(Round(c.in), c.out) << c.in;
}

TEST(SysUtils, CaseMappingKnowsTheCodePageLetters) {
    EXPECT_EQ(UpperCase("abc\xE1"), "ABC\xE1"); // ASCII only
    EXPECT_EQ(AnsiUpperCase("\xE1rv\xED\xFBr\xF5"), "\xC1RV\xCD\xDBR\xD5");
    EXPECT_EQ(AnsiLowerCase("\x8A\xA3\xD7"), "\x9A\xB3\xD7"); // multiplication sign stays
    EXPECT_TRUE(AnsiSameText("\xC1lom", "\xE1LOM"));
    // Like UpperCase, SameText folds ASCII letters only, so a pair that AnsiSameText takes as
    // equal is unequal here.
    EXPECT_FALSE(SameText("\xC1", "\xE1"));
}

// A kept character of a file name (0x81 and UTF-8 bytes) has no letter case: 0xA5 and 0xB9 inside
// it are not the code page's upper and lower A with ogonek.
TEST(SysUtils, CaseMappingLeavesKeptCharactersAlone) {
    const std::string sun = "\x81\xE6\x97\xA5", other = "\x81\xE6\x97\xB9";
    EXPECT_EQ(AnsiUpperCase("a" + sun + "\xB9"), "A" + sun + "\xA5");
    EXPECT_EQ(AnsiLowerCase("A" + other + "\xA5"), "a" + other + "\xB9");
    EXPECT_FALSE(AnsiSameText(sun, other));
    EXPECT_TRUE(AnsiSameText("x" + sun + "\xB9", "X" + sun + "\xA5"));
    EXPECT_LT(AnsiCompareText(sun + "a", sun + "B"), 0);
}

TEST(SysUtils, ParsesIntegers) {
    const struct {
        const char* in;
        bool ok;
        int value;
    } cases[] = {{"12", true, 12},   {" -7 ", true, -7},   {"$1F", true, 31},
                 {"0x10", true, 16}, {"", false, 0},       {"1f", false, 0},
                 {"-", false, 0},    {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}};
    for (auto c : cases) {
        int v = 0;
        // Spaces around the number are allowed and $ or 0x marks hex, but hex digits without a
        // prefix fail; 2147483648 is one past the int range, while -2147483648 fits.
        EXPECT_EQ(TryStrToInt(c.in, v), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.in;
        }
    }
    EXPECT_EQ(StrToIntDef("x", 5), 5);
    // On the same bad input StrToIntDef returns the default and StrToInt throws.
    EXPECT_THROW(StrToInt("x"), EConvertError);
    EXPECT_EQ(IntToHex(0x1F, 2), "1F");
    // The second argument is the least number of digits, padded with zeros.
    EXPECT_EQ(IntToHex(5, 2), "05");
}

TEST(SysUtils, FormatPutsTheArgumentInThePlaceholder) {
    EXPECT_EQ(Format("Save %s?", "tale"), "Save tale?");
    EXPECT_EQ(Format("%d pages", "3"), "3 pages");
    EXPECT_EQ(Format("100%%", "x"), "100%");
}
