#pragma once
// The application: built once from a host and the context, then runs the host's event loop.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/context.h"
#include "shell/host.h"
#include "shell/ipc.h"
#include "shell/state_registry.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace brimvale::shell {

struct AppCore;

enum class RunEvent { ready, exit };

// A cheap, copyable reference to the running application; safe to use from any thread.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}

    StateRegistry& registry() const;
    std::shared_ptr<Window> window(std::string_view label) const;
    // Sends an event to every page.
    // Members keep the order the payload was built in.
    void emit(std::string_view event, nlohmann::ordered_json payload) const;
    // The same, and `report` says once whether the event reached a ready page.
    void emit(std::string_view event, nlohmann::ordered_json payload, DeliveryReportPtr report) const;
    // Ends the event loop with `code`.
    void exit(int code) const;
    // Requested once the program is asked to quit (see Host::quit_token).
    std::stop_token quit_token() const;
    Result<std::filesystem::path, std::string> app_data_dir() const;
    void run_on_main_thread(std::function<void()> fn) const;
    const platform::Facilities& facilities() const;
    const AppContext& context() const;
    // Builds the tray icon; its items report through the builder's tray handler.
    Result<void, std::string> build_tray(const TrayConfig& tray) const;

private:
    std::shared_ptr<AppCore> m_core;
};

using InvokeHandler = std::function<void(AppHandle&, InvokeRequest, InvokeResolver)>;
using SetupStep = std::function<Result<void, std::string>(AppHandle&)>;
using SecondInstanceHandler =
    std::function<void(AppHandle&, std::vector<std::string> args, std::string working_dir)>;
using TrayHandler = std::function<void(AppHandle&, const std::string& item_id)>;
using PageLoadHandler = std::function<void(AppHandle&, const std::string& window_label)>;
using DisplaysChangedHandler = std::function<void(AppHandle&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent)>;

class App {
public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    AppHandle handle() const;
    // Runs the loop; set-up runs once on the main thread when it is ready. Gives the exit code.
    int run(RunEventHandler on_run_event);

private:
    friend class AppBuilder;
    explicit App(std::shared_ptr<AppCore> core);
    std::shared_ptr<AppCore> m_core;
};

class AppBuilder {
public:
    explicit AppBuilder(std::unique_ptr<Host> host);
    ~AppBuilder();

    // Only one instance per user: a later start hands `args` and its working folder to this one.
    AppBuilder& single_instance(SecondInstanceHandler on_second_instance, std::vector<std::string> args);
    AppBuilder& invoke_handler(InvokeHandler handler);
    AppBuilder& setup(SetupStep step);
    AppBuilder& tray_handler(TrayHandler handler);
    AppBuilder& page_load_handler(PageLoadHandler handler);
    AppBuilder& displays_changed_handler(DisplaysChangedHandler handler);

    // Nothing when another instance took the hand-over (this process should end with 0).
    Result<std::optional<App>, std::string> build(AppContext context);

private:
    std::shared_ptr<AppCore> m_core;
    bool m_single_instance = false;
    std::vector<std::string> m_args;
};

}  // namespace brimvale::shell
