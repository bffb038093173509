#include <gtest/gtest.h>

#include "base/net/websocket.h"
#include "net_fixture.h"
#include "peers/http_peer.h"
#include "peers/ws_peer.h"

using namespace brimvale;
using namespace brimvale::net;
using namespace brimvale::net::testing;
using brimvale::peers::WsPeer;
using brimvale::peers::WsPeerConnection;
using brimvale::peers::WsPeerOptions;

namespace {

WsPeerOptions secure() { return WsPeerOptions{.tls = pki().loopback_server()}; }

std::unique_ptr<WebSocketSession> open(const std::string& url, WebSocketOptions options = {}) {
    if (!options.tls) options.tls = trusting_tls();
    auto session = WebSocketSession::connect(url, std::move(options));
    EXPECT_TRUE(session) << session.error().message;
    return session ? std::move(*session) : nullptr;
}

}  // namespace

TEST(WebSocket, EchoesTextAndBinaryOverTls) {
    WsPeer peer(peers::ws_echo(), secure());
    auto ws = open(peer.url("/ws/live?x=1"), {.headers = {{"x-goog-api-key", "key-1"}}, .user_agent = "Brimvale/0.1"});
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_text(R"({"setup":{}})"));
    ASSERT_TRUE(ws->send_binary(std::string("\0\1\2", 3)));
    auto text = ws->receive();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_FALSE(text->binary);
    EXPECT_EQ(text->data, R"({"setup":{}})");
    auto binary = ws->receive();
    ASSERT_TRUE(binary);
    EXPECT_TRUE(binary->binary);
    EXPECT_EQ(binary->data, std::string("\0\1\2", 3));
    auto handshake = peer.handshakes().at(0);
    EXPECT_EQ(handshake.target, "/ws/live?x=1");
    EXPECT_EQ(handshake.header("x-goog-api-key"), "key-1");
    EXPECT_EQ(handshake.header("user-agent"), "Brimvale/0.1");
    EXPECT_TRUE(ws->close(1000, "bye"));
}

TEST(WebSocket, ARefusedUpgradeCarriesItsStatus) {
    WsPeer peer(peers::ws_echo(), WsPeerOptions{.tls = pki().loopback_server(), .refuse_status = 429});
    auto ws = WebSocketSession::connect(peer.url(), {.tls = trusting_tls()});
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().kind, NetErrorKind::Status);
    EXPECT_EQ(ws.error().status, 429);
}

TEST(WebSocket, AnUntrustedCertificateFailsTheConnect) {
    WsPeer peer(peers::ws_echo(), WsPeerOptions{.tls = pki().issue({"IP:10.0.0.1"})});
    auto ws = WebSocketSession::connect(peer.url(), {.tls = trusting_tls()});
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().kind, NetErrorKind::Tls);
    EXPECT_TRUE(peer.handshakes().empty());
}

TEST(WebSocket, RefusesAHeaderThatCannotTravel) {
    for (const Headers& headers : {Headers{{"x-goog-api-key", "a\nb"}}, Headers{{"Sec-WebSocket-Key", "x"}}}) {
        auto ws = WebSocketSession::connect("wss://127.0.0.1:1/", {.headers = headers});
        ASSERT_FALSE(ws);
        EXPECT_EQ(ws.error().kind, NetErrorKind::BadRequest);
    }
}

TEST(WebSocket, ThePeersCloseIsReportedWithItsReasonEveryTime) {
    WsPeer peer([](WsPeerConnection& c) {
        c.send_text("last words");
        c.close(1011, "Quota exceeded for today");
    });
    auto ws = open(peer.url());
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->receive()->data, "last words");
    for (int i = 0; i < 2; ++i) {
        auto end = ws->receive();
        ASSERT_FALSE(end);
        EXPECT_EQ(end.error().kind, NetErrorKind::Closed);
        EXPECT_EQ(end.error().status, 1011);
        EXPECT_EQ(end.error().reason, "Quota exceeded for today");
    }
    auto send = ws->send_text("too late");
    ASSERT_FALSE(send);
    EXPECT_EQ(send.error().kind, NetErrorKind::Closed);
}

TEST(WebSocket, AReceiveDeadlineLeavesTheSessionOpen) {
    // The peer answers only once it has the second message.
    WsPeer peer([](WsPeerConnection& c) {
        if (!c.receive() || !c.receive()) return;
        c.send_text("answer");
        c.receive();
    });
    ManualTime time;
    auto ws = open(peer.url(), {.clock = time.net});
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->send_text("one"));
    auto call = std::async(std::launch::async, [&] { return ws->receive(ws->now() + std::chrono::seconds(45)); });
    auto moved = time.advance_until(call, std::chrono::seconds(120), std::chrono::seconds(45));
    auto timed_out = call.get();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, NetErrorKind::TimedOut);
    EXPECT_GE(moved.count(), 45);
    EXPECT_LE(moved.count(), 47);
    ASSERT_TRUE(ws->send_text("two"));
    auto answer = ws->receive();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->data, "answer");
}

TEST(WebSocket, OneThreadSendsWhileAnotherWaits) {
    WsPeer peer;
    auto ws = open(peer.url());
    ASSERT_TRUE(ws);
    auto waiting = std::async(std::launch::async, [&] { return ws->receive(); });
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    ASSERT_TRUE(ws->send_text("ping"));
    auto got = waiting.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "ping");
}

TEST(WebSocket, InterruptWakesAWaitingReceiveOnce) {
    WsPeer peer;
    auto ws = open(peer.url());
    ASSERT_TRUE(ws);
    auto waiting = std::async(std::launch::async, [&] { return ws->receive(); });
    ws->interrupt();
    auto woke = waiting.get();
    ASSERT_FALSE(woke);
    EXPECT_EQ(woke.error().kind, NetErrorKind::Interrupted);
    ASSERT_TRUE(ws->send_text("still here"));
    EXPECT_EQ(ws->receive()->data, "still here");
}

TEST(WebSocket, AnOversizeMessageEndsTheSession) {
    WsPeer peer([](WsPeerConnection& c) {
        c.send_text(std::string(2000, 'x'));
        c.receive();
    });
    auto ws = open(peer.url(), {.max_message_bytes = 1024});
    ASSERT_TRUE(ws);
    auto got = ws->receive();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, NetErrorKind::TooLarge);
}

TEST(WebSocket, TheClientsCloseReachesThePeer) {
    std::promise<std::pair<int, std::string>> seen;
    WsPeer peer([&](WsPeerConnection& c) {
        while (c.receive()) {
        }
        seen.set_value({c.close_code(), c.close_reason()});
    });
    auto ws = open(peer.url());
    ASSERT_TRUE(ws);
    ASSERT_TRUE(ws->close(1000, "done"));
    EXPECT_EQ(seen.get_future().get(), (std::pair<int, std::string>{1000, "done"}));
    auto after = ws->receive();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, NetErrorKind::Closed);
}

TEST(WebSocket, CloseGoesOutWithoutWaitingForThePeersAnswer) {
    // The peer reads nothing more, so our close frame is never answered.
    WsPeer peer([](WsPeerConnection& c) { c.stall(); });
    auto ws = open(peer.url());
    ASSERT_TRUE(ws);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ws->close(1000, "bye", ws->now() + std::chrono::minutes(5)));
    // The unanswered close costs its 250 ms moment, not the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    auto after = ws->receive();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, NetErrorKind::Closed);
}

// A peer that streams 16 KB frames back to back and never answers our close: however many reads
// complete after it, the close ends at its moment (250 ms, in real time).
TEST(WebSocket, CloseEndsInTimeWhileThePeerKeepsStreaming) {
    WsPeer peer([](WsPeerConnection& c) {
        const std::string frame(16 * 1024, 'x');
        while (c.send_binary(frame)) {
        }
    });
    for (int round = 0; round < 4; ++round) {
        auto ws = open(peer.url());
        ASSERT_TRUE(ws);
        ASSERT_TRUE(ws->receive());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(ws->close(1000, "bye", ws->now() + std::chrono::minutes(5)));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(2))
            << "round " << round << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
}

TEST(WebSocket, ConnectDeadlinePassesOnTheInjectedClock) {
    peers::HttpPeer silent([](const peers::PeerRequest&) { return peers::PeerReply::stall(); },
                           peers::PeerOptions{.tls = pki().loopback_server(), .silent = true});
    ManualTime time;
    auto url = "wss://127.0.0.1:" + std::to_string(silent.port()) + "/";
    auto call = std::async(std::launch::async, [&] {
        return WebSocketSession::connect(url, {.tls = trusting_tls(), .clock = time.net,
                                               .connect_timeout = std::chrono::seconds(12)});
    });
    ASSERT_TRUE(silent.wait_for_connections(1));
    auto moved = time.advance_until(call, std::chrono::seconds(120), std::chrono::seconds(12));
    auto ws = call.get();
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().kind, NetErrorKind::TimedOut);
    EXPECT_GE(moved.count(), 12);
    EXPECT_LE(moved.count(), 14);
}
