#include <gtest/gtest.h>

#include "shell/assets.h"
#include "shell/context.h"

namespace brimvale::shell {
namespace {

const EmbeddedFile kFiles[] = {
    {"/index.html", "<!doctype html><title>Brimvale</title>"},
    {"/assets/index-abc.js", "console.log(1)"},
    {"/assets/index-abc.css", "body{}"},
};

TEST(PageProtocol, ResolvesPathsWithFallbackToThePageDocument) {
    struct Case {
        const char* request;
        const char* served;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},      // the path followed by ".html"
        {"/today", "/index.html"},      // a client-side route
        {"/assets/", "/index.html"},    // a folder is not a file
        {"/assets/missing.js", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/assets/index-abc.css/", "/assets/index-abc.css"},  // one trailing slash dropped
    };
    for (const auto& c : cases) {
        auto file = serve_page_file(c.request, "http://127.0.0.1:1", kFiles);
        ASSERT_TRUE(file) << c.request;
        EXPECT_EQ(file->path, c.served) << c.request;
    }
}

TEST(PageProtocol, OnlyHtmlCarriesThePolicyAndTypesFollowTheExtension) {
    auto html = serve_page_file("/", "http://127.0.0.1:1", kFiles);
    ASSERT_TRUE(html);
    EXPECT_EQ(html->content_type, "text/html; charset=utf-8");
    ASSERT_TRUE(html->content_security_policy);
    EXPECT_EQ(*html->content_security_policy, content_security_policy("http://127.0.0.1:1"));
    EXPECT_EQ(html->bytes, "<!doctype html><title>Brimvale</title>");

    auto css = serve_page_file("/assets/index-abc.css", "http://127.0.0.1:1", kFiles);
    ASSERT_TRUE(css);
    EXPECT_EQ(css->content_type, "text/css; charset=utf-8");
    EXPECT_FALSE(css->content_security_policy);
    auto js = serve_page_file("/assets/index-abc.js", "http://127.0.0.1:1", kFiles);
    ASSERT_TRUE(js);
    EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");
    EXPECT_FALSE(js->content_security_policy);
}

TEST(PageProtocol, NothingWithoutAPageDocument) {
    const EmbeddedFile only_js[] = {{"/app.js", "1"}};
    EXPECT_FALSE(serve_page_file("/today", "x", only_js));
    EXPECT_TRUE(serve_page_file("/app.js", "x", only_js));
}

TEST(PageProtocol, TheEmbeddedFilesHoldAPageDocument) {
    auto file = serve_page_file("/", "x");
    ASSERT_TRUE(file);
    EXPECT_NE(file->bytes.find("<div id=\"root\""), std::string_view::npos);
    // The policy forbids inline script: the document must load its code from files.
    EXPECT_EQ(file->bytes.find("<script>"), std::string_view::npos);
}

TEST(ContentSecurityPolicy, ReleaseDirectivesInOrder) {
    const std::vector<std::string> expected{
        "default-src 'self'",
        "script-src 'self'",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data:",
        "connect-src 'self' ipc: http://127.0.0.1:4242",
        "font-src 'self'",
        "object-src 'none'",
        "base-uri 'none'",
        "frame-ancestors 'none'",
    };
    EXPECT_EQ(content_security_directives("http://127.0.0.1:4242"), expected);
    EXPECT_EQ(content_security_policy("ipc://localhost"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src 'self' ipc: ipc://localhost; font-src 'self'; object-src 'none'; base-uri 'none'; "
              "frame-ancestors 'none'");
}

TEST(AppContextTest, DefinesTheHiddenIslandWindow) {
    auto context = build_app_context();
    EXPECT_EQ(context.product_name, "Brimvale");
    EXPECT_EQ(context.version, "1.0.0");
    EXPECT_EQ(context.identifier, "app.brimvale.desktop");
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& w = context.windows[0];
    EXPECT_EQ(w.label, "island");
    EXPECT_EQ(w.title, "Brimvale");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.width, 960.0);
    EXPECT_EQ(w.height, 760.0);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.focus);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.shadow);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.zoom_hotkeys);
}

}  // namespace
}  // namespace brimvale::shell
