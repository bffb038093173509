#include <gtest/gtest.h>

#include <cstring>

#include "base/base64.h"
#include "base/http_link.h"
#include "base/redact.h"
#include "base/secure.h"

using namespace brimvale;

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
    struct Case { const char* raw; const char* encoded; };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.raw), c.encoded);
        auto back = base64_decode_strict(c.encoded);
        ASSERT_TRUE(back) << c.encoded << ": " << back.error();
        EXPECT_EQ(std::string(back->begin(), back->end()), c.raw);
    }
    EXPECT_EQ(*base64_decode_strict("AA=="), std::vector<std::uint8_t>{0});
}

TEST(Base64, StrictDecodeRefusals) {
    for (const char* bad : {"AAA", "AA=A", "AB==", "AAB=", "A===", "====", "=AAA", "AA==AA==",
                            "Zm9v\n", "Zm 9v", "Zm9-", "Zm9_", "Z\0==", "AAAAA"}) {
        EXPECT_FALSE(base64_decode_strict(bad)) << bad;
    }
    EXPECT_FALSE(base64_decode_strict(std::string_view("Zg=\0", 4)));
}

TEST(HttpLink, Table) {
    struct Case { std::string text; bool ok; };
    const Case cases[] = {
        {"https://a", true},
        {"HTTPS://a", true},
        {"http://example.com/path?q=1#x", true},
        {"HtTp://9", true},
        {"https://\u00E9xample.com/\u00E9", false},  // first character after the prefix is not ASCII
        {"https://example.com/\u00E9", true},
        {"", false},
        {" https://a", false},
        {"https://a ", false},
        {"https://", false},
        {"http://", false},
        {"https://-x", false},
        {"https:///x", false},
        {"ftp://x", false},
        {"https:/x", false},
        {"https://a\tb", false},
        {"https://a\u0085b", false},  // NEL
        {"https://a\u00A0b", false},
        {"https://a\u3000b", false},
        {"https://a\u2028", false},
        {"https://a\x7F", false},
        {"https://a\u009Fb", false},
        {std::string("https://a\0b", 11), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_http_link(c.text), c.ok) << c.text;
}

TEST(Redact, Table) {
    struct Case { const char* text; const char* secret; const char* out; };
    const Case cases[] = {
        {"key sk-1 failed", "sk-1", "key [redacted] failed"},
        {"aaaa", "aa", "[redacted][redacted]"},
        {"aaa", "aa", "[redacted]a"},
        {"abab", "bab", "a[redacted]"},
        {"nothing here", "zz", "nothing here"},
        {"keep", "", "keep"},
        {"", "x", ""},
        {"xx", "xx", "[redacted]"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secret(c.text, c.secret), c.out) << c.text;
}

TEST(Secure, SecretStringHoldsAndMoves) {
    SecretString a(std::string_view("sk-live-0123456789-abcdefghijklmnop"));
    EXPECT_EQ(a.view(), "sk-live-0123456789-abcdefghijklmnop");
    SecretString b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.size(), 35u);
    SecretString c;
    c = std::move(b);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c.view(), "sk-live-0123456789-abcdefghijklmnop");
    c.clear();
    EXPECT_TRUE(c.empty());

    std::string source = "another long secret value beyond any small buffer";
    SecretString d(std::move(source));
    EXPECT_EQ(d.view(), "another long secret value beyond any small buffer");
    EXPECT_TRUE(source.empty());
}

TEST(Secure, ZeroingCoversTheWholeBuffer) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    secure_zero(buf, sizeof buf);
    for (char ch : buf) EXPECT_EQ(ch, 0);
    secure_zero(nullptr, 0);  // harmless
}
