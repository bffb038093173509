#pragma once
// What the harness host's parts share: its limits, the exit request, and the host's state (the
// loop, the sessions, the windows, the control ops). Inside the harness library only.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/sim/sim_desktop.h"
#include "shell/event_hold.h"
#include "shell/harness/harness_host.h"
#include "shell/sim/sim_window.h"

namespace brimvale::shell::harness {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// The largest message each channel reads. The control channel carries whole pictures in base64.
constexpr std::size_t kMaxPageMessage = 16 * 1024 * 1024;
constexpr std::size_t kMaxControlMessage = 64 * 1024 * 1024;
// What may wait to go out to one connection behind the message being written; a reader that falls
// further behind is cut off rather than held in memory.
constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;
// How long a connection may take to send its request (and upgrade) before it is closed.
constexpr auto kRequestTimeout = std::chrono::seconds(10);
// How long to wait before accepting again when the process is out of descriptors.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(50);
// A connection that has sent nothing for half this long is pinged; one silent for all of it is
// cut off. Checked by one sweep for all connections, so that a message costs no timer of its own.
constexpr auto kIdleLimit = std::chrono::seconds(300);
constexpr auto kIdleSweep = std::chrono::seconds(15);
// How long the opening and the closing handshakes may take.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

enum class Channel { ipc, control };

// The main thread's exit request. Shared with the stdin watcher, which may outlive the host: the
// host lets go of the loop (`wake`) before the loop goes away.
struct ExitRequest {
    std::mutex mutex;
    bool requested = false;
    int code = 0;
    std::function<void()> wake;  // makes the loop look at the request; empty once the loop is gone

    void request(int exit_code) {
        std::lock_guard lock(mutex);
        if (requested) return;
        requested = true;
        code = exit_code;
        if (wake) wake();
    }

    bool made() {
        std::lock_guard lock(mutex);
        return requested;
    }

    void set_wake(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        wake = std::move(fn);
    }
};

class WsSession;

struct HarnessHost::Impl {
    HarnessOptions options;
    std::string token;          // the page's bridge
    std::string control_token;  // the control channel; never in the page's address
    std::uint16_t port = 0;
    std::string origin;  // http://127.0.0.1:PORT, the page's own origin

    std::shared_ptr<ExitRequest> exit_request = std::make_shared<ExitRequest>();
    std::thread::id main_thread = std::this_thread::get_id();

    // One loop on the main thread runs the network and everything posted to the main thread: a
    // message is read, its command runs and its reply is written without a hand-over between threads.
    net::io_context io{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work{io.get_executor()};
    tcp::acceptor acceptor{io};
    net::steady_timer accept_retry{io};
    net::steady_timer idle_sweep{io};
    net::signal_set signals{io, SIGTERM, SIGINT};
    std::mutex sessions_mutex;
    std::set<std::shared_ptr<WsSession>> sessions;
    // Events wait here while no page has said it is ready.
    EventHold held;

    // App side.
    HostEvents* events = nullptr;
    std::map<std::string, std::shared_ptr<sim::SimWindow>, std::less<>> windows;
    std::optional<TrayConfig> tray;
    std::map<std::string, ControlOp> ops;
    // Every facility simulated; the harness's time starts at the real time and moves only when a
    // test says so.
    platform::sim::SimDesktop desktop;

    // Once an exit is requested, what waits to run on the main thread is dropped.
    void post(std::function<void()> fn) {
        if (exit_request->made()) return;
        net::post(io, [this, fn = std::move(fn)] {
            if (!exit_request->made()) fn();
        });
    }
    void request_exit(int code) { exit_request->request(code); }

    void do_accept();
    void sweep_idle();
    void handle_ws_message(const std::shared_ptr<WsSession>& session, std::string text);
    void handle_control(const std::shared_ptr<WsSession>& session, const std::string& text);
    void add_session(std::shared_ptr<WsSession> s) {
        std::lock_guard lock(sessions_mutex);
        sessions.insert(std::move(s));
    }
    void remove_session(const std::shared_ptr<WsSession>& s) {
        std::lock_guard lock(sessions_mutex);
        sessions.erase(s);
    }
    // Under the hold's lock: to every page that said it is ready; false when there is none.
    bool send_to_ready_pages(const std::string& message);
    void stop_network();
    bool network_stopped = false;
};

// The tokens and addresses of the two channels.
std::string random_token();
bool same_token(std::string_view given, const std::string& token);
std::string url_encode(std::string_view s);
// The value of `name` in the query of `target`, undecoded (tokens are plain hex).
std::optional<std::string_view> query_value(std::string_view target, std::string_view name);
inline std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace brimvale::shell::harness
