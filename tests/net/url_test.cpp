#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "base/net/endpoints.h"
#include "base/net/url.h"

using namespace brimvale::net;

TEST(Url, SplitsWhatAConnectionNeeds) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        int port;
        const char* target;
        const char* authority;
    };
    const Case cases[] = {
        {"https://Example.COM", "https", "example.com", 443, "/", "example.com"},
        {"HTTP://127.0.0.1:8080/a/b?x=1#frag", "http", "127.0.0.1", 8080, "/a/b?x=1", "127.0.0.1:8080"},
        {"wss://[::1]:9443/ws", "wss", "::1", 9443, "/ws", "[::1]:9443"},
        {"ws://host?q=1", "ws", "host", 80, "/?q=1", "host"},
        {"https://h:443/S\xc3\xa3o", "https", "h", 443, "/S%C3%A3o", "h"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error().message;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->target, c.target) << c.text;
        EXPECT_EQ(url->authority(), c.authority) << c.text;
    }
}

TEST(Url, RefusesWhatCannotFormARequest) {
    for (const char* text : {"example.com/x", "ftp://example.com/", "https://user:pw@example.com/", "https:///path",
                             "https://example.com:0/", "https://example.com:70000/", "https://example.com:8a/",
                             "https://example.com:/", "https://exa mple.com/", "https://example.com/a\r\nX: y",
                             "https://[::1/", "https://exa_mple\x01.com/"}) {
        auto url = parse_url(text);
        ASSERT_FALSE(url) << text;
        EXPECT_EQ(url.error().kind, NetErrorKind::BadRequest) << text;
    }
}

TEST(Url, ResolvesRedirectLocations) {
    auto base = *parse_url("https://a.example:8443/dir/page?q=1");
    EXPECT_EQ(resolve_location(base, "/top")->target, "/top");
    EXPECT_EQ(resolve_location(base, "next?x")->target, "/dir/next?x");
    auto other = *resolve_location(base, "//b.example/p");
    EXPECT_EQ(other.origin(), "https://b.example");
    EXPECT_EQ(resolve_location(base, "http://c.example/")->scheme, "http");
}

TEST(Endpoints, DefaultsUntilTheFileReplacesThem) {
    auto defaults = parse_endpoints("{}");
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->gemini_live.starts_with("wss://"));
    EXPECT_TRUE(defaults->gemini_live.ends_with("BidiGenerateContent"));
    EXPECT_TRUE(defaults->web_search.ends_with("/mcp"));

    auto e = parse_endpoints(R"({"gemini_live":"ws://127.0.0.1:4000/live","weather_forecast":"https://127.0.0.1:4001/",
                                 "geocoding":"http://localhost:4002","speed_test":"https://speed.test.example"})");
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->gemini_live, "ws://127.0.0.1:4000/live");
    EXPECT_EQ(e->weather_forecast, "https://127.0.0.1:4001");  // callers add the path
    EXPECT_EQ(e->geocoding, "http://localhost:4002");
    EXPECT_EQ(e->speed_test, "https://speed.test.example");
    EXPECT_EQ(e->gemini_rest, Endpoints{}.gemini_rest);
}

TEST(Endpoints, RefusesABadFile) {
    struct Case {
        const char* text;
        const char* error_part;
    };
    const Case cases[] = {
        {R"([])", "not a JSON object"},
        {R"({"gemini":"https://x"})", "unknown endpoint \"gemini\""},
        {R"({"geocoding":"https://a","geocoding":"https://b"})", "endpoints file"},
        {R"({"geocoding":5})", "not a string"},
        {R"({"geocoding":"http://weather.example"})", "must be https"},
        {R"({"gemini_live":"https://127.0.0.1/"})", "must be wss"},
        {R"({"web_search":"https://user@x/mcp"})", "user information"},
        {R"({"geocoding":"https://a"} x)", "endpoints file"},
    };
    for (const auto& c : cases) {
        auto e = parse_endpoints(c.text);
        ASSERT_FALSE(e) << c.text;
        EXPECT_NE(e.error().find(c.error_part), std::string::npos) << c.text << " -> " << e.error();
    }
}

TEST(Endpoints, ReadsTheFile) {
    auto dir = std::filesystem::path(::testing::TempDir()) / ("endpoints_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "e.json") << R"({"web_search":"http://127.0.0.1:9/mcp"})";
    auto e = load_endpoints_file(dir / "e.json");
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->web_search, "http://127.0.0.1:9/mcp");
    EXPECT_FALSE(load_endpoints_file(dir / "missing.json"));
}
