#include <gtest/gtest.h>

#include "base/text.h"

using namespace brimvale;

TEST(Text, TrimRemovesEveryUnicodeWhiteSpace) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\u3000\u00A0x\u00A0\u3000", "x"},
        {"\t\n\v\f\r\u0085\u2028\u2029\u202F\u205Fx y\u2000\u200A", "x y"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
        {"\u3000 \u00A0", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Text, SplitWhiteSpaceGivesNonEmptyRuns) {
    EXPECT_EQ(split_white_space("  one\u3000two\u00A0\u00A0three \n"),
              (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(split_white_space(" \u2003 ").empty());
}

TEST(Text, FullCaseMappingInRootLocale) {
    struct Case { const char* in; const char* lower; const char* upper; };
    const Case cases[] = {
        {"\u0130", "i\u0307", "\u0130"},                         // İ lowers to i + combining dot
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3"},  // final sigma
        {"\u03A3", "\u03C3", "\u03A3"},                           // a lone Σ is not final
        {"\u03A3\u0391", "\u03C3\u03B1", "\u03A3\u0391"},         // Σ before a letter
        {"stra\u00DFe", "stra\u00DFe", "STRASSE"},                // ß uppers to SS
        {"I", "i", "I"},                                          // no Turkish dotless rule
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower_full(c.in), c.lower) << c.in;
        EXPECT_EQ(to_upper_full(c.in), c.upper) << c.in;
    }
}

TEST(Text, ScalarCountAndCutKeepSequencesWhole) {
    const std::string emoji = "a\U0001F600b\U0001F44D\U0001F3FD";  // 😀 and 👍🏽 (two scalars)
    EXPECT_EQ(scalar_count(emoji), 5u);
    EXPECT_EQ(cut_scalars(emoji, 0), "");
    EXPECT_EQ(cut_scalars(emoji, 1), "a");
    EXPECT_EQ(cut_scalars(emoji, 2), "a\U0001F600");
    EXPECT_EQ(cut_scalars(emoji, 4), "a\U0001F600b\U0001F44D");
    EXPECT_EQ(cut_scalars(emoji, 99), emoji);
}

TEST(Text, InvalidUtf8ReadsAsReplacementPerMaximalSubpart) {
    struct Case { std::string in; std::string repaired; std::size_t scalars; std::size_t bad_at; };
    const Case cases[] = {
        {"ok\u00E9", "ok\u00E9", 3, std::string::npos},
        {"a\xFF" "b", "a\uFFFD" "b", 3, 1},
        {"\xE2\x82" "x", "\uFFFD" "x", 2, 0},           // truncated 3-byte sequence: one U+FFFD
        {"\xC0\xAF", "\uFFFD\uFFFD", 2, 0},             // overlong form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", 3, 0},   // encoded surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 4, 0},  // beyond U+10FFFF
        {"x\xF0\x9F\x98", "x\uFFFD", 2, 1},             // emoji cut short at the end
        {"\uFFFD", "\uFFFD", 1, std::string::npos},     // a real U+FFFD is valid
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.repaired) << c.in;
        EXPECT_EQ(scalar_count(c.in), c.scalars) << c.in;
        EXPECT_EQ(invalid_utf8_at(c.in), c.bad_at) << c.in;
        EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(c.in)), c.repaired) << c.in;
    }
    EXPECT_EQ(cut_scalars("\xFF\xFFz", 1), "\uFFFD");
    EXPECT_EQ(trim_white_space(" \xFF "), "\uFFFD");
}

TEST(Text, Utf16ConversionAndLoneSurrogates) {
    struct Case { std::u16string in; std::string out; };
    const Case cases[] = {
        {u"h\u00E9\u4E16", "h\u00E9\u4E16"},
        {u"\U0001F600", "\U0001F600"},
        {std::u16string{char16_t(0xD83D)}, "\uFFFD"},                          // lone high
        {std::u16string{char16_t(0xDE00), u'a'}, "\uFFFD" "a"},                // lone low
        {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "\uFFFD\U0001F600"},
        {std::u16string{u'a', char16_t(0xDBFF)}, "a\uFFFD"},                   // high at the end
    };
    for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.in), c.out);
    EXPECT_EQ(utf8_to_utf16("\U0001F600"), (std::u16string{char16_t(0xD83D), char16_t(0xDE00)}));
}
