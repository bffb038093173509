// The harness host: one loop on the main thread for the network and the app, the channels'
// messages handed to the app or to the control ops, and the host's side of the app core.
#include "shell/harness/harness_host.h"

#include <unistd.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/thread.h"
#include "platform/sim/sim_display.h"
#include "shell/harness/control_request.h"
#include "shell/harness/desktop_ops.h"
#include "shell/harness/host_ops.h"
#include "shell/harness/host_state.h"
#include "shell/harness/ws_session.h"

namespace brimvale::shell::harness {

// Runs on the main thread as the message is read: a synchronous command is answered in the same
// turn of the loop. Its reply still goes through `send`, behind what the command emitted.
void HarnessHost::Impl::handle_ws_message(const std::shared_ptr<WsSession>& session, std::string text) {
    if (exit_request->made()) return;
    if (session->channel() == Channel::control) return handle_control(session, text);
    if (!events) return;
    std::weak_ptr<WsSession> weak = session;
    auto reply = [weak](std::string reply) {
        if (auto s = weak.lock()) s->send(std::move(reply));
    };
    // What waited for a page goes to this one, ahead of what comes later.
    auto ready = [this, weak] {
        auto s = weak.lock();
        if (!s || s->page_ready()) return;
        s->mark_page_ready();
        held.ready([this](const std::string& message) { return send_to_ready_pages(message); });
    };
    events->page_message("island", session->origin(), text, std::move(reply), std::move(ready));
}

bool HarnessHost::Impl::send_to_ready_pages(const std::string& message) {
    // Sent outside the sessions' lock: a send on the main thread may cut its session off, which takes it.
    std::vector<std::shared_ptr<WsSession>> pages;
    {
        std::lock_guard lock(sessions_mutex);
        for (const auto& s : sessions)
            if (s->channel() == Channel::ipc && s->page_ready()) pages.push_back(s);
    }
    for (const auto& s : pages) s->send(message);
    return !pages.empty();
}

void HarnessHost::Impl::handle_control(const std::shared_ptr<WsSession>& session, const std::string& text) {
    auto send = [&](const nlohmann::json& reply) {
        session->send(dump_compact(reply));
    };
    auto request = read_control_request(text);
    if (!request) return send(control_reply(request.error().id, false, request.error().error));
    const auto& id = request->id;
    const auto& name = request->op;
    auto op = ops.find(name);
    if (op == ops.end()) return send(control_reply(id, false, "unknown op " + name));
    if (!events) return send(control_reply(id, false, "the app is not running"));
    auto app = events->handle();
    // Each op checks its own fields; a JSON type error that slips past one still only fails the op.
    try {
        auto result = op->second(app, request->fields);
        send(result ? control_reply(id, true, std::move(*result)) : control_reply(id, false, result.error()));
    } catch (const std::exception& e) {
        send(control_reply(id, false, name + " failed: " + e.what()));
    }
}

void HarnessHost::Impl::stop_network() {
    if (std::exchange(network_stopped, true)) return;
    exit_request->set_wake(nullptr);
    // Queued behind the replies already sent (the answer to "quit"), so those leave before the close.
    net::post(io, [this] {
        beast::error_code ignored;
        acceptor.close(ignored);
        accept_retry.cancel();
        idle_sweep.cancel();
        signals.cancel(ignored);
        std::lock_guard lock(sessions_mutex);
        for (const auto& s : sessions) s->close();
    });
    work.reset();
    // Give them a moment to leave, then cut the rest.
    io.run_for(std::chrono::seconds(2));
    io.stop();
    held.close();
    std::lock_guard lock(sessions_mutex);
    // Nor does a task that finishes later send anything on them.
    for (const auto& s : sessions) s->shut();
    sessions.clear();
}

Result<std::unique_ptr<HarnessHost>, std::string> HarnessHost::create(HarnessOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->token = random_token();
    impl->control_token = random_token();
    if (impl->token.empty() || impl->control_token.empty()) return fail(std::string("cannot make a random token"));
    beast::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), impl->options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("cannot listen on 127.0.0.1:" + std::to_string(impl->options.port) + ": " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();
    impl->origin = "http://127.0.0.1:" + std::to_string(impl->port);

    impl->desktop = platform::sim::make_sim_desktop(impl->options.sim);
    if (!impl->desktop.fault.empty()) return fail(impl->desktop.fault);
    // The displays of a --sim file, if it has any.
    const auto& sim = impl->options.sim.seed;
    if (sim.is_object() && sim.contains("monitors")) {
        auto layout = display_layout_from_json(sim);
        if (!layout) return fail("--sim: " + layout.error());
        impl->desktop.display->set_monitors(std::move(layout->displays), layout->primary);
    }
    return std::unique_ptr<HarnessHost>(new HarnessHost(std::move(impl)));
}

HarnessHost::HarnessHost(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { register_host_ops(*this, *m_impl); }

HarnessHost::~HarnessHost() { m_impl->exit_request->set_wake(nullptr); }

void HarnessHost::register_control_op(std::string name, ControlOp op) { m_impl->ops[std::move(name)] = std::move(op); }
const platform::sim::SimDesktop& HarnessHost::sim() const { return m_impl->desktop; }
std::shared_ptr<platform::sim::SimDisplay> HarnessHost::sim_display() const { return m_impl->desktop.display; }
std::shared_ptr<AdvancingWallClock> HarnessHost::test_clock() const { return m_impl->desktop.clock; }
std::shared_ptr<platform::sim::OpenerLog> HarnessHost::opener_log() const { return m_impl->desktop.opener_log; }
const HarnessOptions& HarnessHost::options() const { return m_impl->options; }

Result<void, std::string> HarnessHost::create_windows(const AppContext& context, HostEvents& events) {
    m_impl->events = &events;
    for (const auto& config : context.windows)
        m_impl->windows[config.label] = std::make_shared<sim::SimWindow>(config, m_impl->desktop.display);
    return {};
}

std::shared_ptr<Window> HarnessHost::window(std::string_view label) const {
    auto it = m_impl->windows.find(label);
    return it == m_impl->windows.end() ? nullptr : it->second;
}

std::vector<std::string> HarnessHost::local_origins() const { return {m_impl->origin}; }
void HarnessHost::post(std::function<void()> fn) { m_impl->post(std::move(fn)); }
bool HarnessHost::on_main_thread() const { return std::this_thread::get_id() == m_impl->main_thread; }

void HarnessHost::broadcast(std::string message) { broadcast_reported(std::move(message), nullptr); }

void HarnessHost::broadcast_reported(std::string message, DeliveryReportPtr report) {
    auto& d = *m_impl;
    d.held.offer(std::move(message), std::move(report),
                 [&d](const std::string& text) { return d.send_to_ready_pages(text); });
}

Result<void, std::string> HarnessHost::create_tray(const TrayConfig& tray) {
    m_impl->tray = tray;
    return {};
}

int HarnessHost::run_loop() {
    auto& d = *m_impl;
    d.main_thread = std::this_thread::get_id();
    // A request from another thread (stdin, a worker) wakes the loop with an empty handler.
    d.exit_request->set_wake([&io = d.io] { net::post(io, [] {}); });
    d.signals.async_wait([&d](beast::error_code ec, int) {
        if (!ec) d.request_exit(0);
    });
    d.do_accept();
    d.sweep_idle();

    // Set-up first, then the ready line: a test that reads it can call commands at once.
    if (d.events) d.events->loop_ready();
    if (!d.exit_request->made()) {
        auto ready = ready_line(d.port, d.token, d.control_token);
        std::string line = ready.dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        // For a person who started it by hand.
        std::fprintf(stderr, "Open %s in a browser\n", ready["page"].get_ref<const std::string&>().c_str());
        std::fflush(stderr);
        // Stdin closing ends the harness (whoever started it went away).
        NamedThread("harness-stdin", [request = d.exit_request](std::stop_token) {
            char buffer[256];
            while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
            request->request(0);
        }).detach();
    }
    while (!d.exit_request->made() && !d.io.stopped()) d.io.run_one();
    // The pages' channels stay open through the exit steps (see after_exit): the work that
    // finishes there still answers its caller. Nothing new is read meanwhile.
    // As on the desktop: window requests made after the loop (by the exit steps' threads) fail.
    for (auto& [label, window] : d.windows) window->close_event_loop();
    std::lock_guard lock(d.exit_request->mutex);
    return d.exit_request->code;
}

void HarnessHost::request_exit(int code) { m_impl->request_exit(code); }

void HarnessHost::after_exit() { m_impl->stop_network(); }

Result<std::filesystem::path, std::string> HarnessHost::data_dir(std::string_view) const {
    return m_impl->options.data_dir;
}

// Each harness has its own data folder; tests run many side by side.
std::optional<std::string> HarnessHost::single_instance_key(std::string_view) const { return std::nullopt; }

const platform::Facilities& HarnessHost::facilities() const { return m_impl->desktop.facilities; }

}  // namespace brimvale::shell::harness
