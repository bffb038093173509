#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "base/json.h"

using namespace brimvale;

TEST(Json, FloatsPrintTheirShortestText) {
    struct Case { float in; const char* out; };
    const Case cases[] = {
        {0.1f, "0.1"}, {1.0f, "1.0"}, {-2.5f, "-2.5"}, {0.3f, "0.3"}, {16777216.0f, "16777216.0"},
        {3.4028235e38f, "3.4028235e+38"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump_compact(Json(f32_json(c.in))), c.out) << c.out;
    EXPECT_EQ(Json(0.1f).dump(), "0.10000000149011612");  // why f32_json exists
}

TEST(Json, DumpCompactKeepsOrderAndRepairsText) {
    OrderedJson o;
    o["b"] = 1;
    o["a"] = {true, nullptr};
    EXPECT_EQ(dump_compact(o), R"({"b":1,"a":[true,null]})");
    Json s = {{"b", 1}, {"a", "x\xFFy"}};
    EXPECT_EQ(dump_compact(s), "{\"a\":\"x\uFFFDy\",\"b\":1}");
}

// The compact writer must give nlohmann's own text byte for byte: replies are read as raw text.
namespace {
std::string nlohmann_text(const OrderedJson& v) { return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }
}  // namespace

TEST(Json, DumpCompactWritesNlohmannsTextByteForByte) {
    const std::string strings[] = {
        "", "plain", "say \"hi\" \\ / back", std::string("nul\0in", 6), "\x01\x07\b\t\n\v\f\r\x1b\x1f\x7f",
        "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF",  // valid, up to U+10FFFF
        "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",                                    // overlong
        "\xED\xA0\x80", "\xED\xBF\xBF",                                                     // surrogates
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80", "a\xBF" "b",                     // out of range, stray
        "cut \xE2\x82", "cut \xF0\x9F\x98", "\xC3", "\xE2\x82\xAC\xC3(",                       // cut short
    };
    for (const auto& text : strings) {
        const OrderedJson as_value = text;
        EXPECT_EQ(dump_compact(as_value), nlohmann_text(as_value)) << ::testing::PrintToString(text);
        OrderedJson as_key = OrderedJson::object();
        as_key[text] = text;
        EXPECT_EQ(dump_compact(as_key), nlohmann_text(as_key)) << ::testing::PrintToString(text);
    }
    const OrderedJson values[] = {
        nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 0.1, -0.0, 1e300,
        5e-324, std::nan(""), std::numeric_limits<double>::infinity(), OrderedJson::array(), OrderedJson::object(),
        OrderedJson::binary({1, 2, 3}, 7),
        OrderedJson::parse(R"({"z":[1,[2,{"y":null}],{}],"a":{"b":{"c":"d"}},"n":-3.5e-7,"e":[]})"),
    };
    for (const auto& value : values) EXPECT_EQ(dump_compact(value), nlohmann_text(value)) << nlohmann_text(value);
    // A sorted object keeps nlohmann's (sorted) member order too.
    const Json sorted = Json::parse(R"({"b":1,"a":{"d":2,"c":3}})");
    EXPECT_EQ(dump_compact(sorted), sorted.dump());
}

TEST(Json, DumpCompactMatchesNlohmannOnRandomBytes) {
    std::mt19937 rng(17);
    // Bytes drawn mostly from the ones that matter: controls, quotes, and UTF-8 lead and tail bytes.
    const std::uint8_t pool[] = {0x00, 0x09, 0x0A, 0x1F, '"', '\\', 'a', '/', 0x7F, 0x80, 0x9F, 0xA0, 0xBF,
                                 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 3000; ++round) {
        std::string text(rng() % 12, '\0');
        for (char& c : text) c = static_cast<char>(pool[rng() % sizeof pool]);
        const OrderedJson value = {{"k", text}, {"l", {text, 1}}};
        ASSERT_EQ(dump_compact(value), nlohmann_text(value)) << ::testing::PrintToString(text);
    }
}

TEST(Json, StrictReaderAcceptsOneValueAndKeepsNumberKinds) {
    auto v = parse_json_strict(R"( {"i":3,"f":3.0,"e":1e2,"n":-4,"u":18446744073709551615,"s":"\u00e9","a":[{"k":1},{"k":2}]} )");
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE((*v)["i"].is_number_integer());
    EXPECT_TRUE((*v)["f"].is_number_float());
    EXPECT_TRUE((*v)["e"].is_number_float());
    EXPECT_TRUE((*v)["n"].is_number_integer());
    EXPECT_TRUE((*v)["u"].is_number_unsigned());
    EXPECT_EQ((*v)["u"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ((*v)["s"], "\u00e9");
    EXPECT_EQ((*v)["a"][1]["k"], 2);  // the same key in sibling objects is fine
    EXPECT_EQ(dump_compact(*v), R"({"a":[{"k":1},{"k":2}],"e":100.0,"f":3.0,"i":3,"n":-4,"s":"é","u":18446744073709551615})");
    EXPECT_TRUE(parse_json_strict("99999999999999999999")->is_number_float());
    EXPECT_EQ(*parse_json_strict("\"x\""), "x");
    EXPECT_TRUE(parse_json_strict("null")->is_null());
}

TEST(Json, StrictReaderRefusals) {
    struct Case { std::string in; const char* message_part; };
    const Case cases[] = {
        {R"({"a":1,"a":2})", "duplicate member \"a\""},
        {R"({"o":{"x":[1],"y":2,"x":3}})", "duplicate member \"x\""},
        {R"([{"a":1,"b":{"a":1},"a":1}])", "duplicate member \"a\""},
        {R"({"a":1} {"b":2})", "unexpected data after the JSON value at byte 8"},
        {"[1]x", "unexpected data after the JSON value at byte 3"},
        {"1 2", "unexpected data after the JSON value"},
        {"\"a\xFF\"", "invalid UTF-8 in JSON text at byte 2"},
        {"", "invalid JSON"},
        {"{\"a\":}", "invalid JSON at byte 5"},
        {"[1,]", "invalid JSON"},
        {"{'a':1}", "invalid JSON"},
        {"[1] // note", "unexpected data after the JSON value"},
    };
    for (const auto& c : cases) {
        auto r = parse_json_strict(c.in);
        ASSERT_FALSE(r) << c.in;
        EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.in << " -> " << r.error();
    }
}

TEST(Json, BoundedReaderRefusesDeepNestingAndKeepsWhatItCanRead) {
    const auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    auto at_limit = parse_json_bounded(arrays(3), 3);
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(*at_limit, Json::parse("[[[]]]"));

    // A million levels in well under a second and without touching the stack.
    for (std::size_t depth : {std::size_t{4}, std::size_t{1'000'000}}) {
        auto deep = parse_json_bounded(R"({"id":7,"a":)" + arrays(depth) + R"(,"b":{"c":[1]}})", 3);
        ASSERT_FALSE(deep);
        EXPECT_TRUE(deep.error().too_deep);
        EXPECT_EQ(deep.error().message, "nested deeper than 3 levels");
        EXPECT_EQ(deep.error().partial, Json::parse(R"({"id":7,"a":[[]],"b":{"c":[1]}})"));
    }

    auto broken = parse_json_bounded(arrays(10).substr(0, 15), 3);
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().too_deep);
    EXPECT_TRUE(broken.error().message.starts_with("invalid JSON at byte ")) << broken.error().message;
    EXPECT_FALSE(parse_json_bounded("{} x"));
    // As nlohmann reads it: the last of repeated members counts.
    EXPECT_EQ(parse_json_bounded(R"({"a":1,"a":2})").value(), Json::parse(R"({"a":2})"));
}

TEST(Json, BoundedReaderNotesWhereMembersWereRepeated) {
    const struct {
        const char* in;
        std::vector<std::string> repeated;
    } cases[] = {
        {R"({"a":1,"b":2})", {}},
        {R"({"a":1,"a":2,"a":3})", {"/a", "/a"}},
        {R"({"args":{"input":{"title":"a","x":[{"k":1,"k":2}],"title":"b"}}})", {"/args/input/x/0/k", "/args/input/title"}},
        {R"([{}, {"a/b":1,"a/b":2,"m~":{"n":1},"m~":0}])", {"/1/a~1b", "/1/m~0"}},
        {R"({"o":{"p":1},"q":{"p":1}})", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> repeated;
        ASSERT_TRUE(parse_json_bounded(c.in, kMaxJsonDepth, &repeated)) << c.in;
        EXPECT_EQ(repeated, c.repeated) << c.in;
    }
}
