// The harness against hostile clients: deep nesting, wrongly typed control fields, huge, binary and
// fragmented frames, a page that stops reading, running out of descriptors, and the control
// channel's own door. After each, the same process still answers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/harness_client.h"
#include "support/process.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

using brimvale::testing::nested;
using brimvale::testing::split;

// The hostile client, with its messages read as JSON. A send that cannot be written throws.
class Client : public brimvale::testing::HostileClient {
public:
    using HostileClient::HostileClient;

    void send_text(const std::string& text) {
        ws().text(true);
        ws().next_layer().expires_after(30s);
        ws().write(net::buffer(text));
    }
    void send(const json& message) { send_text(message.dump()); }

    // The next message that is not an event, parsed; null when none came.
    json reply() {
        while (auto text = receive()) {
            auto m = json::parse(*text);
            if (!m.contains("event")) return m;
        }
        return nullptr;
    }

    json call(const json& message) {
        send(message);
        return reply();
    }
};

std::optional<http::status> get_status(const std::string& url) {
    auto u = split(url);
    net::io_context io;
    tcp::resolver resolver(io);
    beast::tcp_stream stream(io);
    beast::error_code ec;
    stream.expires_after(10s);
    stream.connect(resolver.resolve(u.host, u.port), ec);
    if (ec) return std::nullopt;
    http::request<http::empty_body> req{http::verb::get, u.target, 11};
    req.set(http::field::host, u.host);
    http::write(stream, req, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    if (!ec) http::read(stream, buffer, res, ec);
    if (ec) return std::nullopt;
    return res.result();
}

std::size_t open_descriptors(pid_t pid) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
    return n;
}

class HarnessHostile : public ::testing::Test {
protected:
    virtual std::vector<std::string> environment() const { return {}; }

    void SetUp() override {
        char pattern[] = "/tmp/brimvale-hostile-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_child = std::make_unique<brimvale::testing::ChildProcess>(
            std::vector<std::string>{BRIMVALE_HARNESS_PATH, "--data-dir", (m_dir / "data").string()}, environment());
        ASSERT_TRUE(m_child->started());
        auto line = m_child->read_line(60s);
        ASSERT_TRUE(line) << "no ready line";
        m_ready = json::parse(*line);
        m_ipc = m_ready["ipc"].get<std::string>();
        m_control = m_ready["control"].get<std::string>();
    }

    // The process still answers on both channels, and then ends cleanly when asked.
    void TearDown() override {
        if (m_child && m_child->started()) {
            Client ipc(m_ipc);
            EXPECT_EQ(ipc.call({{"id", 99}, {"cmd", "event:listen"}, {"args", {{"event", "x"}}}})["ok"], true);
            Client control(m_control);
            EXPECT_EQ(control.call({{"op", "window_state"}})["ok"], true);
            EXPECT_EQ(control.call({{"op", "quit"}})["ok"], true);
            EXPECT_EQ(m_child->wait(30s), 0);
        }
        m_child.reset();
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path m_dir;
    std::unique_ptr<brimvale::testing::ChildProcess> m_child;
    json m_ready;
    std::string m_ipc, m_control;
};

TEST_F(HarnessHostile, DeeplyNestedMessagesAreRefusedOnBothChannels) {
    Client ipc(m_ipc);
    const std::string too_deep = "nested deeper than 64 levels";
    for (const std::string& args : {nested(5'000), nested(150'000)}) {
        ipc.send_text(R"({"id":1,"cmd":"settings_get","args":)" + args + "}");
        EXPECT_EQ(ipc.reply(), (json{{"id", 1}, {"ok", false}, {"error", "invalid request: " + too_deep}}));
    }
    ipc.send_text(R"({"id":2,"cmd":"event:emit","args":{"event":"x","payload":)" + nested(5'000) + "}}");
    EXPECT_EQ(ipc.reply(), (json{{"id", 2}, {"ok", false}, {"error", "invalid request: " + too_deep}}));

    Client control(m_control);
    control.send_text(R"({"id":3,"op":"set_monitors","monitors":)" + nested(100'000) + "}");
    EXPECT_EQ(control.reply(), (json{{"id", 3}, {"ok", false}, {"error", "invalid control request: " + too_deep}}));
}

// Every operation answers a wrongly typed or out-of-range field with an error, and stays up.
TEST_F(HarnessHostile, WronglyTypedControlFieldsAreRefused) {
    Client control(m_control);
    const json refused[] = {
        {{"op", "window_state"}, {"label", 5}},
        {{"op", "tray_click"}, {"id", 5}},
        {{"op", "tray_click"}, {"id", "show"}, {"item", 5}},
        {{"op", "opener_fail"}, {"failing", "yes"}},
        {{"op", "set_monitors"}, {"monitors", "many"}},
        {{"op", "set_monitors"}, {"monitors", {{{"bounds", {{"x", 0}, {"y", 0}, {"width", 1e12}, {"height", 10}}}}}}},
        {{"op", "set_monitors"}, {"monitors", {{{"bounds", {{"x", 0}, {"y", 0}, {"width", 5'000'000'000}, {"height", 10}}}}}}},
        {{"op", "set_monitors"}, {"monitors", {{{"name", 1}, {"bounds", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}}}}},
        {{"op", "set_monitors"}, {"monitors", {{{"scale", 0}, {"bounds", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}}}}},
        {{"op", "set_monitors"}, {"monitors", json::array()}, {"primary", "first"}},
        {{"op", "set_cursor"}, {"x", "1"}, {"y", 1}},
        {{"op", "set_cursor"}, {"x", 1}, {"y", 9'000'000'000}},
        {{"op", "set_buttons"}, {"left", 1}},
        {{"op", "clock_advance"}, {"seconds", std::numeric_limits<std::int64_t>::max()}},
        {{"op", "clock_advance"}, {"seconds", std::numeric_limits<std::uint64_t>::max()}},
        {{"op", "clock_advance"}, {"seconds", "5"}},
        {{"op", "clock_advance"}, {"seconds", -1}},
        {{"op", "clipboard_copy_as_app"}, {"formats", "text"}},
        {{"op", "clipboard_copy_as_app"}, {"formats", {{{"kind", "text"}, {"text", 5}}}}},
        {{"op", "clipboard_copy_as_app"}, {"formats", {{{"kind", "text"}, {"lock_fails", "yes"}}}}},
        {{"op", "clipboard_copy_as_app"}, {"formats", {{{"kind", "files"}, {"paths", "/a"}}}}},
        {{"op", "clipboard_copy_as_app"}, {"formats", {{{"kind", "files"}, {"paths", {"/a"}}, {"wide", 1}}}}},
        {{"op", "clipboard_copy_as_app"}, {"formats", {{{"kind", "history"}, {"value", -1}}}}},
        {{"op", "clipboard_copy_as_app"}, {"formats", {{{"kind", "format"}, {"id", "x"}}}}},
        {{"op", "clipboard_copy_as_app"}, {"formats", {{{"kind", "format"}, {"name", 7}}}}},
        {{"op", "clipboard_copy_as_app"}, {"formats", {{{"kind", "png"}, {"base64", 7}}}}},
        {{"op", "clipboard_hold"}, {"held", "yes"}},
        {{"op", "clipboard_hold"}, {"attempts", 1e300}},
        {{"op", "clipboard_hold"}, {"attempts", 9'000'000'000}},
        {{"op", "clipboard_read_delay"}, {"ms", "5"}},
        {{"op", "clipboard_read_delay"}, {"ms", 60'001}},
    };
    int id = 0;
    for (auto request : refused) {
        request["id"] = ++id;
        auto reply = control.call(request);
        EXPECT_EQ(reply["id"], id) << request;
        EXPECT_EQ(reply["ok"], false) << request << " -> " << reply;
        EXPECT_TRUE(reply["error"].is_string()) << request;
    }
    // Operations without fields ignore any they are given.
    for (const char* op : {"tray", "opener_log", "mouse_state", "clipboard_contents", "clipboard_state"})
        EXPECT_EQ(control.call({{"op", op}, {"label", 5}, {"held", "x"}})["ok"], true) << op;
    // Not a request at all.
    for (const std::string& text : {std::string("not json"), std::string("[]"), std::string(R"({"op":5})")}) {
        control.send_text(text);
        EXPECT_EQ(control.reply(), (json{{"ok", false}, {"error", "invalid control request"}})) << text;
    }
    // The clock's range holds over several moves, and a good one still goes through.
    auto before = control.call({{"op", "clock_advance"}, {"seconds", 0}})["value"]["now_utc"].get<std::int64_t>();
    EXPECT_EQ(control.call({{"op", "clock_advance"}, {"seconds", 3'000'000'000}})["ok"], true);
    EXPECT_EQ(control.call({{"op", "clock_advance"}, {"seconds", 3'000'000'000}})["ok"], false);
    EXPECT_GE(control.call({{"op", "clock_advance"}, {"seconds", 60}})["value"]["now_utc"].get<std::int64_t>(),
              before + 3'000'000'060);
}

TEST_F(HarnessHostile, HugeBinaryAndFragmentedFrames) {
    // Just under the page channel's limit: read and answered.
    Client ipc(m_ipc);
    std::string big = R"({"id":1,"cmd":"no_such_cmd","args":{"v":")" + std::string(16'000'000, 'a') + "\"}}";
    ipc.send_text(big);
    EXPECT_EQ(ipc.reply(), (json{{"id", 1}, {"ok", false}, {"error", "Command no_such_cmd not allowed by ACL"}}));

    // Over it: that connection alone is closed.
    Client other(m_ipc);
    Client oversized(m_ipc);
    beast::error_code ignored;  // the harness may close before all of it is written
    oversized.ws().write(net::buffer(std::string(17 * 1024 * 1024, ' ')), ignored);
    EXPECT_FALSE(oversized.receive()) << "the oversized message's connection stays open";
    EXPECT_EQ(other.call({{"id", 2}, {"cmd", "event:listen"}, {"args", {{"event", "x"}}}})["ok"], true);

    // A binary frame is not a message of either channel; the text that follows is.
    ipc.ws().binary(true);
    ipc.ws().write(net::buffer(std::string(R"({"id":3,"cmd":"event:listen","args":{"event":"x"}})")));
    ipc.send({{"id", 4}, {"cmd", "event:listen"}, {"args", {{"event", "x"}}}});
    EXPECT_EQ(ipc.reply()["id"], 4);

    // One message in several frames is one call.
    const std::string call = R"({"id":5,"cmd":"event:listen","args":{"event":"x"}})";
    ipc.ws().text(true);
    for (std::size_t at = 0; at < call.size(); at += 7)
        ipc.ws().write_some(at + 7 >= call.size(), net::buffer(call.substr(at, 7)));
    auto reply = ipc.reply();
    EXPECT_EQ(reply["id"], 5);
    EXPECT_EQ(reply["ok"], true);

    Client control(m_control);
    control.ws().text(true);
    const std::string op = R"({"id":6,"op":"window_state"})";
    control.ws().write_some(false, net::buffer(op.substr(0, 10)));
    control.ws().write_some(true, net::buffer(op.substr(10)));
    EXPECT_EQ(control.reply()["id"], 6);
}

// A page that stops reading is cut off once more than 8 MiB wait for it; the others get every
// event. The stalled page's receive buffer is a few KiB, so besides the harness's queue only the
// harness's own send buffer (at most net.ipv4.tcp_wmem's largest, 4 MiB by default) holds events
// for it: a dozen 1 MiB events cut it off, and the loop stops at the reset rather than after a
// fixed count.
TEST_F(HarnessHostile, AStalledReaderIsCutOffAndTheOthersGoOn) {
    Client stalled(m_ipc, "", 4096);
    Client emitter(m_ipc);
    Client watcher(m_ipc);
    // Every ready page gets every event; saying so makes sure all three are connected first.
    for (auto* c : {&stalled, &emitter, &watcher})
        ASSERT_EQ(c->call({{"id", 0}, {"cmd", "event:ready"}, {"args", json::object()}})["ok"], true);

    const std::string emit = json{{"cmd", "event:emit"},
                                  {"args", {{"event", "big"}, {"payload", std::string(1024 * 1024, 'p')}}}}
                                 .dump();
    auto is_big = [](const std::string& text) { return text.starts_with(R"({"event":"big")"); };
    int emitted = 0, seen = 0;
    auto emit_one = [&] {
        ++emitted;
        emitter.send_text(R"({"id":)" + std::to_string(emitted) + "," + emit.substr(1));
        // The emitter gets the event too, before its reply.
        auto reply = emitter.receive();
        while (reply && is_big(*reply)) reply = emitter.receive();
        ASSERT_TRUE(reply) << "no reply to event " << emitted;
        ASSERT_EQ(json::parse(*reply), (json{{"id", emitted}, {"ok", true}, {"value", nullptr}}));
        while (seen < emitted) {
            auto text = watcher.receive();
            ASSERT_TRUE(text) << "the watcher stopped getting events after " << seen;
            if (is_big(*text)) ++seen;
        }
    };
    constexpr int kMaxEvents = 64;  // far more than the queue and the kernel's buffers can hold
    while (!stalled.cut_off(0ms) && emitted < kMaxEvents) {
        emit_one();
        if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_TRUE(stalled.cut_off(30s)) << "still connected after " << emitted << " events of 1 MiB";
    // The others go on after the cut.
    for (int i = 0; i < 2; ++i) emit_one();
    EXPECT_EQ(seen, emitted);

    int arrived = 0;
    while (auto text = stalled.receive(30s)) arrived += is_big(*text);
    EXPECT_LT(arrived, emitted) << "the stalled page was sent everything";
}

class HarnessOutOfDescriptors : public HarnessHostile {
protected:
    std::vector<std::string> environment() const override {
        // With no descriptor free, UBSan's vptr check cannot probe a vtable (it does so through a
        // pipe) and reports objects it has not checked before; such a false report must not end
        // this run, should UBSan manage to read its options at that first report. Every other
        // check still ends it.
        return {"UBSAN_OPTIONS=halt_on_error=0"};
    }
};

// How many of the process's descriptors are numbered below `limit`: the limit counts numbers, and
// a process may hold descriptors numbered above a limit set later.
std::size_t descriptors_below(pid_t pid, std::size_t limit) {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        n += std::stoul(entry.path().filename().string()) < limit;
    return n;
}

TEST_F(HarnessOutOfDescriptors, RunningOutOfDescriptorsThenServingAgain) {
    const pid_t pid = m_child->pid();
    rlimit original{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
    rlimit tight = original;
    tight.rlim_cur = open_descriptors(pid) + 8;
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
    struct Restore {
        pid_t pid;
        rlimit limit;
        ~Restore() { prlimit(pid, RLIMIT_NOFILE, &limit, nullptr); }
    } restore{pid, original};

    // Idle connections take every descriptor the harness may open, whatever its other threads
    // hold for a moment; the rest wait in the backlog.
    net::io_context io;
    const auto endpoint = tcp::endpoint(net::ip::make_address(split(m_ipc).host),
                                        static_cast<unsigned short>(std::stoi(split(m_ipc).port)));
    std::vector<tcp::socket> idle;
    for (int i = 0; i < 64; ++i) {
        idle.emplace_back(io);
        idle.back().connect(endpoint);
    }
    // Out of descriptors once every number below the limit is taken; the deadline only bounds a failure.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (descriptors_below(pid, tight.rlim_cur) < tight.rlim_cur && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(descriptors_below(pid, tight.rlim_cur), tight.rlim_cur) << "the harness never ran out of descriptors";

    // A page request made now waits in the backlog, and is answered as soon as descriptors are
    // free again, before the limit is lifted.
    beast::tcp_stream waiting(io);
    waiting.expires_after(60s);
    waiting.connect(endpoint);
    http::request<http::empty_body> request{http::verb::get, "/", 11};
    request.set(http::field::host, endpoint.address().to_string());
    http::write(waiting, request);
    idle.clear();
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read(waiting, buffer, response, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(response.result(), http::status::ok) << "not served after running out of descriptors";

    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &original, nullptr), 0);
    EXPECT_EQ(get_status(m_ready["page"].get<std::string>()), http::status::ok);
}

TEST_F(HarnessHostile, TheControlChannelHasItsOwnTokenAndRefusesBrowserPages) {
    auto token_of = [](const std::string& url) { return url.substr(url.find("token=") + 6); };
    const auto page_token = token_of(m_ipc);
    const auto control_token = token_of(m_control);
    EXPECT_EQ(control_token.size(), 32u);
    EXPECT_NE(control_token, page_token);
    EXPECT_EQ(m_ready["page"].get<std::string>().find(control_token), std::string::npos);

    const auto base = m_control.substr(0, m_control.find('?'));
    EXPECT_THROW(Client{base + "?token=" + page_token}, beast::system_error);
    const auto page = m_ready["page"].get<std::string>();
    const auto own_origin = page.substr(0, page.find('/', 7));
    for (const auto& origin : {own_origin, std::string("http://evil.example"), std::string("null")})
        EXPECT_THROW((Client{m_control, origin}), beast::system_error) << origin;
    // The page's bridge still takes the page's own origin.
    Client ipc(m_ipc, own_origin);
    EXPECT_EQ(ipc.call({{"id", 1}, {"cmd", "event:listen"}, {"args", {{"event", "x"}}}})["ok"], true);
}

}  // namespace
