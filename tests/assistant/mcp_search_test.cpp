// The web-search client against a scripted MCP service on loopback TLS: the session dance, status
// and body handling, the size cut, and stalls measured on a hand-moved clock.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "assistant/mcp_search.h"
#include "net/net_fixture.h"
#include "peers/http_peer.h"

using namespace brimvale;
using namespace brimvale::assistant;
using brimvale::net::testing::ManualTime;
using brimvale::peers::HttpPeer;
using brimvale::peers::PeerOptions;
using brimvale::peers::PeerReply;
using brimvale::peers::PeerRequest;
using nlohmann::json;

namespace {

std::string tool_result(const std::string& text, int id = 2) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}}.dump();
}

// An MCP service that wants a session: calls without the session it handed out are refused with
// `refuse_status`; `on_call` and `on_initialize` answer the rest.
struct McpFake {
    int refuse_status = 400;
    std::function<PeerReply(const PeerRequest&)> on_initialize = [](const PeerRequest&) {
        PeerReply reply = PeerReply::json(R"({"jsonrpc":"2.0","id":1,"result":{}})");
        reply.headers.emplace_back("mcp-session-id", "sess-1");
        return reply;
    };
    std::function<PeerReply(const PeerRequest&)> on_call = [](const PeerRequest&) {
        return PeerReply::sse({"event: message\ndata: " + tool_result("found it")});
    };
    bool require_session = true;

    PeerReply answer(const PeerRequest& request) {
        const auto body = json::parse(request.body, nullptr, false);
        const std::string method = body.is_object() ? body.value("method", "") : "";
        if (method == "initialize") return on_initialize(request);
        if (method == "notifications/initialized") return PeerReply::text(202, "");
        if (require_session && request.header("mcp-session-id") != std::optional<std::string>("sess-1"))
            return PeerReply::json(R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"no session"},"id":null})",
                                   refuse_status);
        return on_call(request);
    }
};

class McpSearch : public ::testing::Test {
protected:
    void start(McpFake& fake) {
        PeerOptions options;
        options.tls = net::testing::pki().loopback_server();
        peer = std::make_unique<HttpPeer>([&fake](const PeerRequest& r) { return fake.answer(r); }, options);
        client = new_web_search_client(peer->url("/mcp"), {net::testing::trusting_tls(), time.net});
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& r : peer->requests()) out.push_back(json::parse(r.body).value("method", ""));
        return out;
    }
    ManualTime time;
    std::unique_ptr<HttpPeer> peer;
    std::shared_ptr<McpSearchClient> client;
};

}  // namespace

TEST_F(McpSearch, FirstSearchOpensASessionAndRetries) {
    McpFake fake;
    start(fake);
    auto found = client->search_web("what is new", "news today");
    ASSERT_TRUE(found) << search_error_name(found.error());
    EXPECT_EQ(*found, "found it");
    EXPECT_EQ(methods(), (std::vector<std::string>{"tools/call", "initialize", "notifications/initialized", "tools/call"}));

    const auto requests = peer->requests();
    EXPECT_FALSE(requests[0].header("mcp-session-id"));
    EXPECT_FALSE(requests[1].header("mcp-session-id"));
    EXPECT_EQ(requests[2].header("mcp-session-id"), "sess-1");
    EXPECT_EQ(requests[3].header("mcp-session-id"), "sess-1");
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/mcp");
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("accept"), "application/json, text/event-stream");
        EXPECT_EQ(r.header("mcp-protocol-version"), "2025-06-18");
        EXPECT_FALSE(r.header("user-agent"));
    }
    EXPECT_EQ(json::parse(requests[1].body),
              json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",
                  "capabilities":{},"clientInfo":{"name":"brimvale","version":"0.1.0"}}})"));
    EXPECT_EQ(json::parse(requests[2].body), json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    const auto call = json::parse(requests[3].body);
    EXPECT_EQ(call["id"], 2);
    EXPECT_EQ(call["params"]["name"], "web_search");
    EXPECT_EQ(call["params"]["arguments"],
              (json{{"objective", "what is new"}, {"search_queries", {"news today"}}, {"session_id", client->client_id()},
                    {"model_name", "brimvale"}}));
    // Compact JSON on the wire.
    EXPECT_EQ(requests[2].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

    // The session is kept: the next search is one request.
    ASSERT_TRUE(client->search_web("o", "q"));
    EXPECT_EQ(peer->requests().size(), 5u);
}

TEST_F(McpSearch, StatusesDecideWithoutOrAfterInitialising) {
    struct Case {
        const char* name;
        int call_status;
        int init_status;
        SearchError expected;
        std::size_t requests;
    };
    const Case cases[] = {
        {"busy call", 429, 200, SearchError::Busy, 1},
        {"busy initialize", 400, 429, SearchError::Busy, 2},
        {"failing initialize", 400, 500, SearchError::Unreachable, 2},
        {"refused again", 503, 200, SearchError::Unreachable, 4},
    };
    for (const auto& c : cases) {
        McpFake fake;
        fake.refuse_status = c.call_status;
        fake.on_initialize = [&c](const PeerRequest&) { return PeerReply::json("{}", c.init_status); };
        start(fake);
        auto found = client->search_web("o", "q");
        ASSERT_FALSE(found) << c.name;
        EXPECT_EQ(found.error(), c.expected) << c.name;
        EXPECT_EQ(peer->requests().size(), c.requests) << c.name;
    }
}

TEST_F(McpSearch, RepliesThatHoldNoAnswer) {
    const std::pair<const char*, PeerReply> cases[] = {
        {"reply to the initialize id", PeerReply::json(tool_result("x", 1))},
        {"string id", PeerReply::json(R"({"jsonrpc":"2.0","id":"2","result":{"content":[{"text":"x"}]}})")},
        {"not JSON", PeerReply::text(200, "<html>hello</html>", "text/html")},
        {"empty", PeerReply::text(200, "")},
    };
    for (const auto& [name, reply] : cases) {
        McpFake fake;
        fake.require_session = false;
        fake.on_call = [reply](const PeerRequest&) { return reply; };
        start(fake);
        auto found = client->search_web("o", "q");
        ASSERT_FALSE(found) << name;
        EXPECT_EQ(found.error(), SearchError::NoResult) << name;
        // A call without an answer counts as a failed session: one fresh session, one retry.
        EXPECT_EQ(peer->requests().size(), 4u) << name;
    }
}

TEST_F(McpSearch, EventStreamWithANotificationFirst) {
    McpFake fake;
    fake.on_call = [](const PeerRequest&) {
        return PeerReply::sse({"event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}",
                               ": a comment\nid: 7\ndata:   " + tool_result("the answer") + "  "});
    };
    start(fake);
    EXPECT_EQ(client->search_web("o", "q").value_or("?"), "the answer");
}

TEST_F(McpSearch, OnlyTheFirst400000BytesAreRead) {
    McpFake fake;
    fake.require_session = false;
    const std::string padding = ": " + std::string(1000, 'p') + "\n";
    std::string near_end;
    for (int i = 0; i < 400; ++i) near_end += padding;
    fake.on_call = [&](const PeerRequest&) {
        return PeerReply::text(200, near_end + "data: " + tool_result("late") + "\n", "text/event-stream");
    };
    start(fake);
    auto found = client->search_web("o", "q");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), SearchError::NoResult);

    // The same answer inside the limit is found.
    near_end.resize(390'000);
    near_end += "\n";
    EXPECT_EQ(client->search_web("o", "q").value_or("?"), "late");
}

TEST_F(McpSearch, StallsAndBrokenPeersEndUnreachable) {
    McpFake fake;
    fake.require_session = false;
    fake.on_call = [](const PeerRequest&) { return PeerReply::stall(); };
    start(fake);
    auto call = std::async(std::launch::async, [&] { return client->search_web("o", "q"); });
    ASSERT_TRUE(peer->wait_for_requests(1));
    // The call's 8 s pass; the initialize is answered; the retried call stalls 8 s more.
    auto moved = time.advance_until(call, std::chrono::seconds(60), std::chrono::seconds(16));
    auto found = call.get();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), SearchError::Unreachable);
    EXPECT_GE(moved.count(), 16);
    EXPECT_LT(moved.count(), 60);  // ended by its own deadlines, not by the limit

    for (auto reply : {PeerReply::reset(), PeerReply::raw_bytes("garbage\r\n\r\n")}) {
        McpFake broken;
        broken.require_session = false;
        broken.on_call = [reply](const PeerRequest&) { return reply; };
        start(broken);
        auto r = client->search_web("o", "q");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), SearchError::Unreachable);
    }

    // Nobody listening at all.
    auto nowhere = new_web_search_client("https://127.0.0.1:1/mcp", {net::testing::trusting_tls(), time.net});
    EXPECT_EQ(nowhere->search_web("o", "q").error(), SearchError::Unreachable);
}

TEST(McpReplies, FindReply) {
    const std::string answer = tool_result("x");
    EXPECT_TRUE(find_reply(" \n\t" + answer + " \n", 2));
    EXPECT_FALSE(find_reply(answer, 1));
    EXPECT_FALSE(find_reply(R"({"jsonrpc":"2.0","id":2.0,"result":{}})", 2));
    EXPECT_FALSE(find_reply(R"({"jsonrpc":"2.0","id":-2,"result":{}})", 2));
    // Exact "data:" only; data lines are candidates one by one, never joined.
    EXPECT_FALSE(find_reply("Data: " + answer, 2));
    EXPECT_FALSE(find_reply("data: {\"jsonrpc\":\"2.0\",\ndata: \"id\":2,\"result\":{}}", 2));
    EXPECT_TRUE(find_reply("data: not json\r\ndata:" + answer + "\r\n", 2));
    // A JSON document is not read as lines.
    EXPECT_FALSE(find_reply("{\"id\":1}\ndata: " + answer, 2));
    // Deep nesting is refused, not recursed into.
    EXPECT_FALSE(find_reply("data: " + std::string(100'000, '[') + "\n", 2));
}

TEST(McpReplies, ExtractSearchText) {
    const auto response = [](json result) { return json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", std::move(result)}}; };
    const auto error_result = [&](const std::string& text) {
        return response({{"isError", true}, {"content", {{{"type", "text"}, {"text", text}}}}});
    };
    struct Case {
        const char* name;
        json response;
        Result<std::string, SearchError> expected;
    };
    const Case cases[] = {
        {"error member", json{{"id", 2}, {"error", nullptr}}, fail(SearchError::Unreachable)},
        {"no result", json{{"id", 2}}, fail(SearchError::NoResult)},
        {"quota", error_result("Your usage QUOTA is exhausted"), fail(SearchError::Busy)},
        {"limited", error_result("Unlimited plans only"), fail(SearchError::Busy)},
        {"timeout", error_result("upstream timeout"), fail(SearchError::Unreachable)},
        {"content not a list", response({{"content", "text"}}), fail(SearchError::NoResult)},
        {"white space only", response({{"content", {{{"text", " \n\t "}}}}}), fail(SearchError::NoResult)},
        {"image skipped, untyped used",
         response({{"content",
                    {{{"type", "image"}, {"text", "img"}}, {{"text", "one"}}, {{"type", 5}, {"text", "two"}},
                     {{"type", "text"}, {"text", 3}}, {{"type", "text"}, {"text", "three"}}}}}),
         std::string("one\ntwo\nthree")},
        {"controls dropped", response({{"content", {{{"text", "a\x01\tb\x7f\xc2\x85\rc\nd"}}}}}), std::string("a\tbc\nd")},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_search_text(c.response), c.expected) << c.name;

    auto long_text = extract_search_text(response({{"content", {{{"text", std::string(5000, 'w')}}}}}));
    EXPECT_EQ(*long_text, std::string(3500, 'w') + "\u2026");
    // Exactly 3500 characters are kept whole; dropped characters do not count towards them.
    auto exact = extract_search_text(response({{"content", {{{"text", "\x01\x02" + std::string(3500, 'w')}}}}}));
    EXPECT_EQ(*exact, std::string(3500, 'w'));
}

TEST(McpClientId, SixtyFourHexDigitsPerRun) {
    const auto a = make_client_id();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, make_client_id());
}
