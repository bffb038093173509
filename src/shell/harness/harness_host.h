#pragma once
// The loopback host: the app served over HTTP on 127.0.0.1, the page's bridge over a WebSocket, a
// virtual `island` window, and a control channel that drives and reads the simulated desktop.
// Both WebSockets need a random token: the page's bridge one, the control channel its own, which the
// page never sees. A browser page is never let onto the control channel.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "platform/sim/sim_desktop.h"
#include "shell/app.h"
#include "shell/host.h"

namespace brimvale::shell::harness {

struct HarnessOptions {
    std::filesystem::path data_dir;
    std::uint16_t port = 0;  // 0: any free port
    // --endpoints, --ca-file and the --sim file, for the sims only.
    platform::sim::SimOptions sim;
};

// One control operation: runs on the main thread with the request object; its value is the reply.
using ControlOp = std::function<Result<nlohmann::json, std::string>(AppHandle&, const nlohmann::json& request)>;

class HarnessHost final : public Host {
public:
    // Binds the listening socket at once so a bad port fails early.
    static Result<std::unique_ptr<HarnessHost>, std::string> create(HarnessOptions options);
    ~HarnessHost() override;

    // Adds or replaces an operation of the control channel; call before the loop runs.
    void register_control_op(std::string name, ControlOp op);

    // The simulated desktop behind the facilities, for the control operations.
    const platform::sim::SimDesktop& sim() const;
    std::shared_ptr<platform::sim::SimDisplay> sim_display() const;
    // The clock stored records read in the harness: the real time, moved ahead by `clock_advance`.
    std::shared_ptr<AdvancingWallClock> test_clock() const;
    std::shared_ptr<platform::sim::OpenerLog> opener_log() const;
    const HarnessOptions& options() const;

    Result<void, std::string> create_windows(const AppContext& context, HostEvents& events) override;
    std::shared_ptr<Window> window(std::string_view label) const override;
    std::vector<std::string> local_origins() const override;
    void post(std::function<void()> fn) override;
    bool on_main_thread() const override;
    void broadcast(std::string message) override;
    void broadcast_reported(std::string message, DeliveryReportPtr report) override;
    Result<void, std::string> create_tray(const TrayConfig& tray) override;
    int run_loop() override;
    void request_exit(int code) override;
    void after_exit() override;
    Result<std::filesystem::path, std::string> data_dir(std::string_view identifier) const override;
    std::optional<std::string> single_instance_key(std::string_view identifier) const override;
    const platform::Facilities& facilities() const override;

    struct Impl;

private:
    explicit HarnessHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The ready line: {"page": URL, "ipc": WS_URL, "control": WS_URL}; only `control` carries its token.
nlohmann::ordered_json ready_line(std::uint16_t port, const std::string& ipc_token, const std::string& control_token);

// Reads the command line of brimvale-harness; the error is a usage text.
Result<HarnessOptions, std::string> parse_harness_args(const std::vector<std::string>& args);

}  // namespace brimvale::shell::harness
