// The harness as tests and the page's browser see it: one ready line, the page with its policy,
// commands over the ipc socket, the control channel, and the three ways it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/harness_client.h"
#include "support/process.h"

namespace {

using namespace brimvale::testing;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

class HarnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brimvale-harness-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_data = m_dir / "data" / "nested";
        m_child = std::make_unique<brimvale::testing::ChildProcess>(
            std::vector<std::string>{BRIMVALE_HARNESS_PATH, "--data-dir", m_data.string()});
        ASSERT_TRUE(m_child->started());
        auto line = m_child->read_line(60s);
        ASSERT_TRUE(line) << "no ready line";
        m_ready = json::parse(*line);
    }
    void TearDown() override {
        m_child.reset();
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path m_dir, m_data;
    std::unique_ptr<brimvale::testing::ChildProcess> m_child;
    json m_ready;
};

TEST_F(HarnessTest, ReadyLineNamesThePageAndBothChannelsEachWithItsToken) {
    ASSERT_TRUE(m_ready.is_object());
    EXPECT_EQ(m_ready.size(), 3u);
    auto ipc = m_ready["ipc"].get<std::string>();
    auto control = m_ready["control"].get<std::string>();
    auto page = m_ready["page"].get<std::string>();
    EXPECT_TRUE(ipc.starts_with("ws://127.0.0.1:"));
    EXPECT_TRUE(page.starts_with("http://127.0.0.1:"));
    auto token = ipc.substr(ipc.find("token=") + 6);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_TRUE(control.starts_with("ws://127.0.0.1:"));
    EXPECT_NE(control.find("/control?token="), std::string::npos);
    EXPECT_EQ(control.find(token), std::string::npos);
    EXPECT_NE(page.find("?ipc=ws%3A%2F%2F127.0.0.1"), std::string::npos);
    // Set-up ran before the line: the data folder exists.
    EXPECT_TRUE(std::filesystem::is_directory(m_data));
}

TEST_F(HarnessTest, ServesThePageWithTheReleasePolicy) {
    auto page = m_ready["page"].get<std::string>();
    auto origin = page.substr(0, page.find('/', 7));
    auto res = http_get(page);
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(std::string(res["Content-Security-Policy"]),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src 'self' ipc: " + origin + "; font-src 'self'; object-src 'none'; base-uri 'none'; "
              "frame-ancestors 'none'");
    EXPECT_NE(res.body().find("id=\"root\""), std::string::npos);
    auto route = http_get(origin + "/today");
    EXPECT_EQ(route.body(), res.body());
}

TEST_F(HarnessTest, CommandsRoundTripOverTheIpcSocket) {
    WsClient ipc(m_ready["ipc"].get<std::string>());
    EXPECT_EQ(ipc.call({{"id", 1}, {"cmd", "night_light_set"}, {"args", {{"enabled", true}}}}),
              (json{{"id", 1}, {"ok", false}, {"error", "Command night_light_set not allowed by ACL"}}));
    EXPECT_EQ(ipc.call({{"id", 2}, {"cmd", "settings_gett"}, {"args", json::object()}}),
              (json{{"id", 2}, {"ok", false}, {"error", "Command settings_gett not allowed by ACL"}}));
    // A granted name gets exactly its own reply, whatever the dispatcher makes of it.
    auto reply = ipc.call({{"id", 3}, {"cmd", "settings_get"}, {"args", {{"key", "mascot_name"}}}});
    EXPECT_EQ(reply["id"], 3);
    EXPECT_TRUE(reply.contains("value") || reply.contains("error"));
    auto listen = ipc.call({{"id", 4}, {"cmd", "event:listen"}, {"args", {{"event", "assistant-state"}}}});
    EXPECT_EQ(listen["ok"], true);

    // A page from a foreign origin is granted nothing.
    WsClient foreign(m_ready["ipc"].get<std::string>(), "http://evil.example");
    EXPECT_EQ(foreign.call({{"id", 5}, {"cmd", "settings_get"}, {"args", json::object()}})["error"],
              "Command settings_get not allowed by ACL");
}

TEST_F(HarnessTest, WrongOrMissingTokenIsRefused) {
    auto ipc = m_ready["ipc"].get<std::string>();
    auto control = m_ready["control"].get<std::string>();
    auto base_ipc = ipc.substr(0, ipc.find('?'));
    auto base_control = control.substr(0, control.find('?'));
    for (const auto& url : {base_ipc, base_ipc + "?token=", base_ipc + "?token=0123456789abcdef0123456789abcdef",
                            base_control, base_control + "?token=x"}) {
        EXPECT_THROW(WsClient{url}, beast::system_error) << url;
    }
}

TEST_F(HarnessTest, ControlChannelReadsTheIslandAndTheTray) {
    WsClient control(m_ready["control"].get<std::string>());
    auto state = control.call({{"op", "window_state"}, {"id", 1}});
    ASSERT_EQ(state["ok"], true) << state;
    EXPECT_EQ(state["id"], 1);
    auto w = state["value"];
    EXPECT_EQ(w["label"], "island");
    EXPECT_EQ(w["visible"], true);
    EXPECT_EQ(w["focused"], false);
    EXPECT_EQ(w["ignore_cursor_events"], true);
    EXPECT_EQ(w["size"], (json{{"width", 960}, {"height", 760}}));
    EXPECT_EQ(w["always_on_top"], true);
    EXPECT_EQ(w["decorations"], false);

    auto tray = control.call({{"op", "tray"}});
    EXPECT_EQ(tray["value"], (json{{"tooltip", "Brimvale"},
                                   {"items", {{{"id", "show"}, {"label", "Show Brimvale"}},
                                              {{"id", "region"}, {"label", "Select screen region"}},
                                              {{"id", "quit"}, {"label", "Quit Brimvale"}}}}}));

    EXPECT_EQ(control.call({{"op", "tray_click"}, {"id", "show"}})["ok"], true);
    // The item in `item` leaves `id` to the request, so the reply comes back under the caller's own id.
    control.send({{"id", 7}, {"op", "tray_click"}, {"item", "show"}});
    EXPECT_EQ(control.receive_text(), R"({"id":7,"ok":true,"value":null})");
    EXPECT_EQ(control.call({{"op", "window_state"}})["value"]["focused"], false);  // shown, never focused
    EXPECT_EQ(control.call({{"op", "opener_log"}})["value"], json::array());
    EXPECT_EQ(control.call({{"op", "no_such_op"}}), (json{{"ok", false}, {"error", "unknown op no_such_op"}}));
}

// "Show Brimvale" tells the page to open the panel; the window is shown and not focused.
TEST_F(HarnessTest, ShowBrimvaleAsksThePageToOpenThePanel) {
    WsClient ipc(m_ready["ipc"].get<std::string>());
    // As the page does once its handlers are in place: events come to it from then on.
    EXPECT_EQ(ipc.call({{"id", 1}, {"cmd", "event:ready"}, {"args", json::object()}})["ok"], true);
    WsClient control(m_ready["control"].get<std::string>());
    EXPECT_EQ(control.call({{"op", "tray_click"}, {"item", "show"}})["ok"], true);
    while (true) {
        const json message = ipc.receive();
        if (message.value("event", "") != "island-open") continue;
        EXPECT_EQ(message["payload"], nullptr);
        break;
    }
    const auto state = control.call({{"op", "window_state"}})["value"];
    EXPECT_EQ(state["visible"], true);
    EXPECT_EQ(state["focused"], false);
}

TEST_F(HarnessTest, EndsWithCodeZeroOnQuitTrayQuitSigtermOrStdinClosing) {
    // The fixture's process ends by the control op; each other ending gets a harness of its own.
    {
        WsClient control(m_ready["control"].get<std::string>());
        EXPECT_EQ(control.call({{"op", "quit"}})["ok"], true);
    }
    EXPECT_EQ(m_child->wait(30s), 0);

    enum class Ending { tray_quit, sigterm, stdin_closed };
    for (auto ending : {Ending::tray_quit, Ending::sigterm, Ending::stdin_closed}) {
        brimvale::testing::ChildProcess child({BRIMVALE_HARNESS_PATH, "--data-dir", (m_dir / "other").string()});
        auto line = child.read_line(60s);
        ASSERT_TRUE(line);
        auto ready = json::parse(*line);
        if (ending == Ending::tray_quit) {
            WsClient control(ready["control"].get<std::string>());
            EXPECT_EQ(control.call({{"op", "tray_click"}, {"id", "quit"}})["ok"], true);
        } else if (ending == Ending::sigterm) {
            child.signal(SIGTERM);
        } else {
            child.close_stdin();
        }
        EXPECT_EQ(child.wait(30s), 0) << static_cast<int>(ending);
    }
}

TEST(HarnessArgs, RefusesABadCommandLine) {
    for (auto args : std::vector<std::vector<std::string>>{{}, {"--port", "1"}, {"--data-dir"}, {"--data-dir", "x", "--port", "70000"},
                                                         {"--data-dir", "x", "--bogus", "1"}}) {
        args.insert(args.begin(), BRIMVALE_HARNESS_PATH);
        brimvale::testing::ChildProcess child(args);
        EXPECT_EQ(child.wait(30s), 2);
    }
}

}  // namespace
