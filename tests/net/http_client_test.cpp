#include <gtest/gtest.h>

#include "base/net/http_client.h"
#include "net_fixture.h"
#include "peers/http_peer.h"

using namespace brimvale;
using namespace brimvale::net;
using namespace brimvale::net::testing;
using brimvale::peers::HttpPeer;
using brimvale::peers::PeerOptions;
using brimvale::peers::PeerReply;
using brimvale::peers::PeerRequest;

namespace {

std::shared_ptr<HttpClient> client(HttpClientOptions options = {}) {
    if (!options.tls) options.tls = trusting_tls();
    return *HttpClient::create(std::move(options));
}

PeerOptions tls_with(peers::PemPair pair) {
    PeerOptions o;
    o.tls = std::move(pair);
    return o;
}

}  // namespace

TEST(HttpClient, SendsTheRequestAndReadsTheWholeResponse) {
    HttpPeer peer([](const PeerRequest& r) {
        auto reply = PeerReply::json(R"({"got":")" + r.body + "\"}", 201);
        reply.headers.emplace_back("X-Answer", "yes");
        return reply;
    });
    auto c = client({.user_agent = "Brimvale/0.1"});
    auto res = c->request({.method = "POST",
                           .url = peer.url("/v1/things?x=1"),
                           .headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", "k"}},
                           .body = "abc"});
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, R"({"got":"abc"})");
    EXPECT_EQ(res->header("x-answer"), "yes");
    auto seen = peer.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/things?x=1");
    EXPECT_EQ(seen.header("host"), "127.0.0.1:" + std::to_string(peer.port()));
    EXPECT_EQ(seen.header("user-agent"), "Brimvale/0.1");
    EXPECT_EQ(seen.header("x-goog-api-key"), "k");
    EXPECT_EQ(seen.header("content-length"), "3");
}

TEST(HttpClient, AnswersErrorStatusesAsResponses) {
    HttpPeer peer([](const PeerRequest&) { return PeerReply::text(503, "busy"); });
    auto res = client()->request({.url = peer.url()});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(res->body, "busy");
}

TEST(HttpClient, VerifiesTheServerCertificate) {
    peers::TestPki stranger(scratch("untrusted"));
    struct Case {
        const char* name;
        peers::PemPair cert;
        std::string host;
        std::shared_ptr<const TlsContext> tls;
        const char* reason;  // empty: the request succeeds
    };
    const Case cases[] = {
        {"trusted", pki().loopback_server(), "127.0.0.1", trusting_tls(), ""},
        {"trusted by name", pki().loopback_server(), "localhost", trusting_tls(), ""},
        {"wrong address", pki().issue({"IP:10.1.2.3", "other.example"}), "127.0.0.1", trusting_tls(),
         "IP address mismatch"},
        {"wrong name", pki().issue({"other.example"}), "localhost", trusting_tls(), "hostname mismatch"},
        {"untrusted CA", stranger.loopback_server(), "127.0.0.1", trusting_tls(), "unable to get local issuer"},
        {"system roots only", pki().loopback_server(), "127.0.0.1", *make_tls_context(), "unable to get local issuer"},
    };
    for (const auto& c : cases) {
        HttpPeer peer([](const PeerRequest&) { return PeerReply::text(200, "secret"); }, tls_with(c.cert));
        auto res = client({.tls = c.tls})->request({.url = "https://" + c.host + ":" + std::to_string(peer.port()) + "/"});
        if (std::string(c.reason).empty()) {
            ASSERT_TRUE(res) << c.name << ": " << res.error().message;
            EXPECT_EQ(res->body, "secret");
        } else {
            ASSERT_FALSE(res) << c.name;
            EXPECT_EQ(res.error().kind, NetErrorKind::Tls) << c.name;
            EXPECT_NE(res.error().reason.find(c.reason), std::string::npos) << c.name << ": " << res.error().reason;
            EXPECT_TRUE(peer.requests().empty()) << c.name;
        }
    }
}

TEST(HttpClient, AnExtraCaFileThatCannotBeReadIsAnError) {
    auto tls = make_tls_context(scratch("no-such-ca.pem"));
    ASSERT_FALSE(tls);
    EXPECT_EQ(tls.error().kind, NetErrorKind::Tls);
}

TEST(HttpClient, ARefusedConnectionIsRefused) {
    std::string url;
    {
        HttpPeer gone([](const PeerRequest&) { return PeerReply::text(200, ""); });
        url = gone.url();
    }
    auto res = client()->request({.url = url});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, NetErrorKind::Refused);
}

TEST(HttpClient, DeadlinesPassOnTheInjectedClock) {
    struct Case {
        const char* name;
        bool tls;
        bool silent;
        PeerReply reply;
        Timeouts timeouts;
        int expect_seconds;
    };
    auto half_body = PeerReply::text(200, "part");
    half_body.headers.emplace_back("Content-Length", "100");
    half_body.then_stall = true;
    const Case cases[] = {
        {"TLS handshake never answered", true, true, {}, {.connect = std::chrono::seconds(12)}, 12},
        {"no response head", false, false, PeerReply::stall(), {.read = std::chrono::seconds(8)}, 8},
        {"body stalls under the total", false, false, half_body, {.total = std::chrono::seconds(20)}, 20},
        {"read beats a longer total", true, false, PeerReply::stall(),
         {.read = std::chrono::seconds(5), .total = std::chrono::seconds(30)}, 5},
    };
    for (const auto& c : cases) {
        PeerOptions options;
        if (c.tls) options.tls = pki().loopback_server();
        options.silent = c.silent;
        HttpPeer peer([reply = c.reply](const PeerRequest&) { return reply; }, options);
        ManualTime time;
        auto http = client({.clock = time.net, .timeouts = c.timeouts});
        auto call = std::async(std::launch::async, [&] { return http->request({.url = peer.url()}); });
        // Move the clock only once the client waits where the case means it to.
        ASSERT_TRUE(c.silent ? peer.wait_for_connections(1) : peer.wait_for_requests(1)) << c.name;
        auto moved = time.advance_until(call, std::chrono::seconds(120), std::chrono::seconds(c.expect_seconds));
        auto res = call.get();
        ASSERT_FALSE(res) << c.name;
        EXPECT_EQ(res.error().kind, NetErrorKind::TimedOut) << c.name << ": " << res.error().message;
        EXPECT_GE(moved.count(), c.expect_seconds) << c.name;
        EXPECT_LE(moved.count(), c.expect_seconds + 2) << c.name;
    }
}

TEST(HttpClient, CapsTheResponse) {
    auto declared = PeerReply::text(200, "");
    declared.headers.emplace_back("Content-Length", "5000");
    auto big_head = PeerReply::text(200, "x");
    big_head.headers.emplace_back("X-Filler", std::string(3000, 'h'));
    struct Case {
        const char* name;
        PeerReply reply;
    };
    const Case cases[] = {
        {"plain body", PeerReply::text(200, std::string(1025, 'a'))},
        {"declared length", declared},
        {"chunked body", PeerReply::chunked({std::string(600, 'a'), std::string(600, 'b')})},
        {"head", big_head},
    };
    for (const auto& c : cases) {
        HttpPeer peer([reply = c.reply](const PeerRequest&) { return reply; });
        auto res = client({.max_body_bytes = 1024, .max_header_bytes = 2048})->request({.url = peer.url()});
        ASSERT_FALSE(res) << c.name;
        EXPECT_EQ(res.error().kind, NetErrorKind::TooLarge) << c.name;
    }
    HttpPeer exact([](const PeerRequest&) { return PeerReply::text(200, std::string(1024, 'a')); });
    EXPECT_TRUE(client({.max_body_bytes = 1024})->request({.url = exact.url()}));
}

TEST(HttpClient, ABrokenConnectionIsAReset) {
    auto cut = PeerReply::text(200, "part");
    cut.headers.emplace_back("Content-Length", "100");
    cut.keep_alive = false;
    for (const auto& reply : {PeerReply::reset(), cut, PeerReply::raw_bytes("")}) {
        HttpPeer peer([reply](const PeerRequest&) { return reply; });
        auto res = client()->request({.url = peer.url()});
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().kind, NetErrorKind::Reset) << res.error().message;
    }
    HttpPeer garbage([](const PeerRequest&) { return PeerReply::raw_bytes("SSH-2.0-nope\r\n\r\n"); });
    auto res = client()->request({.url = garbage.url()});
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, NetErrorKind::Protocol) << res.error().message;
}

TEST(HttpClient, RefusesRedirectsUnlessAskedFor) {
    HttpPeer elsewhere([](const PeerRequest&) { return PeerReply::text(200, "elsewhere"); });
    HttpPeer peer([&](const PeerRequest& r) {
        if (r.target == "/next") return PeerReply::text(200, "arrived");
        auto reply = PeerReply::text(302, "");
        reply.headers.emplace_back("Location", r.target == "/away" ? elsewhere.url("/x") : "/next");
        return reply;
    });
    auto refused = client()->request({.url = peer.url("/start")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, NetErrorKind::Status);
    EXPECT_EQ(refused.error().status, 302);

    auto follows = client({.max_redirects = 2});
    auto res = follows->request({.url = peer.url("/start"), .headers = {{"x-goog-api-key", "k"}}});
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->body, "arrived");
    EXPECT_EQ(peer.requests().back().header("x-goog-api-key"), "k");

    // The key stays with the origin it was given for.
    res = follows->request({.url = peer.url("/away"), .headers = {{"x-goog-api-key", "k"}}});
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->body, "elsewhere");
    EXPECT_FALSE(elsewhere.requests().at(0).header("x-goog-api-key"));
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
    HttpPeer peer([](const PeerRequest&) { return PeerReply::text(200, ""); });
    for (const Headers& headers : {Headers{{"x-goog-api-key", "k\r\nX-Evil: 1"}}, Headers{{"Bad Name", "v"}},
                                   Headers{{"x", std::string("a\0b", 3)}}, Headers{{"Content-Length", "9"}}}) {
        auto res = client()->request({.url = peer.url(), .headers = headers});
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().kind, NetErrorKind::BadRequest);
    }
    EXPECT_FALSE(client()->request({.method = "GET /x", .url = peer.url()}));
    EXPECT_EQ(peer.connections(), 0u);
}

TEST(HttpClient, StreamsTheBodyAsItArrives) {
    // One event, then silence: the reader must hand it over without waiting for the end.
    auto events = PeerReply::sse({"event: message\ndata: {\"id\":1}", "data: second\r"});
    events.then_stall = true;
    HttpPeer peer([events](const PeerRequest&) { return events; }, tls_with(pki().loopback_server()));
    ManualTime time;
    auto http = client({.clock = time.net, .timeouts = {.read = std::chrono::seconds(8)}});
    auto stream = http->open({.url = peer.url("/mcp")});
    ASSERT_TRUE(stream) << stream.error().message;
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->header("content-type"), "text/event-stream");
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i) {
        auto line = stream->next_line();
        ASSERT_TRUE(line && *line) << i;
        lines.push_back(**line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"event: message", "data: {\"id\":1}", "", "data: second", ""}));
    auto call = std::async(std::launch::async, [&] { return stream->next_line(); });
    time.advance_until(call);
    auto last = call.get();
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().kind, NetErrorKind::TimedOut);
}

TEST(HttpClient, StreamsChunksToTheEnd) {
    HttpPeer peer([](const PeerRequest&) { return PeerReply::chunked({"alpha", "beta", "gamma"}); });
    auto stream = client()->open({.url = peer.url()});
    ASSERT_TRUE(stream);
    std::string all;
    while (true) {
        auto chunk = stream->next_chunk();
        ASSERT_TRUE(chunk) << chunk.error().message;
        if (!*chunk) break;
        all += **chunk;
    }
    EXPECT_EQ(all, "alphabetagamma");
    EXPECT_EQ(stream->next_line().value(), std::nullopt);
}

TEST(HttpClient, ReusesKeptConnectionsOnlyWhenAllowed) {
    for (bool reuse : {true, false}) {
        HttpPeer peer([](const PeerRequest&) { return PeerReply::text(200, "ok"); }, tls_with(pki().loopback_server()));
        auto http = client({.reuse_connections = reuse});
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(http->request({.url = peer.url()})) << i;
        EXPECT_EQ(peer.connections(), reuse ? 1u : 3u);
        EXPECT_EQ(http->idle_connections(), reuse ? 1u : 0u);
    }
}

TEST(HttpClient, DropsAKeptConnectionThePeerClosed) {
    int calls = 0;
    HttpPeer peer([&](const PeerRequest&) {
        auto reply = PeerReply::text(200, "ok");
        // The first answer claims keep-alive, then the server hangs up anyway.
        reply.then_close = ++calls == 1;
        return reply;
    });
    auto http = client();
    ASSERT_TRUE(http->request({.url = peer.url()}));
    ASSERT_TRUE(peer.wait_for_requests(1));
    auto second = http->request({.url = peer.url()});
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->body, "ok");
    EXPECT_EQ(peer.connections(), 2u);
}
