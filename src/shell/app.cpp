#include "shell/app.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <variant>

#include "shell/bridge.h"
#include "shell/permissions.h"
#include "shell/single_instance.h"

namespace brimvale::shell {

struct AppCore final : HostEvents {
    std::unique_ptr<Host> host;
    AppContext context;
    StateRegistry registry;
    InvokeHandler invoke;
    SetupStep setup;
    SecondInstanceHandler on_second_instance;
    TrayHandler on_tray;
    PageLoadHandler on_page_load;
    DisplaysChangedHandler on_displays_changed;
    std::unique_ptr<SingleInstance> guard;
    std::weak_ptr<AppCore> self;
    std::atomic<std::uint64_t> next_subscription{1};
    bool setup_done = false;

    AppHandle handle() override { return AppHandle(self.lock()); }

    void loop_ready() override {
        if (setup_done) return;
        setup_done = true;
        if (!setup) return;
        auto h = handle();
        if (auto result = setup(h); !result) {
            std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
            std::fflush(stderr);
            host->request_exit(101);
        }
    }

    void page_message(const std::string& label, const std::string& origin, const std::string& text,
                      PageReply reply, PageReady ready) override {
        auto call = parse_page_call(text);
        if (!call) {
            // Without an id there is no call to answer.
            if (!call.error().id.is_null()) reply(reply_message(call.error().id, false, call.error().reason));
            return;
        }
        auto id = call->id;
        auto origins = host->local_origins();
        CallSite site{label, origin, origins};
        if (!command_allowed(call->cmd, site)) {
            reply(reply_message(id, false, not_allowed_text(call->cmd)));
            return;
        }
        if (call->cmd == kEventReady) {
            if (ready) ready();
            reply(reply_message(id, true, nullptr));
            return;
        }
        if (call->cmd.starts_with("event:")) {
            reply(event_command(*call));
            return;
        }
        InvokeResolver resolver([reply, id](bool ok, ReplyValue value) {
            std::visit([&](auto& v) { reply(reply_message(id, ok, std::move(v))); }, value);
        });
        if (!invoke) {
            resolver.reject(not_found_text(call->cmd));
            return;
        }
        auto h = handle();
        invoke(h, InvokeRequest{std::move(call->cmd), std::move(call->args), label, origin, std::move(call->repeated_args)}, std::move(resolver));
    }

    // Every event goes to every page; listening only hands out an id the page files its handler under.
    std::string event_command(PageCall& call) {
        auto text_arg = [&](const char* key) -> std::optional<std::string> {
            if (!call.args.is_object()) return std::nullopt;
            auto it = call.args.find(key);
            if (it == call.args.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        auto event = text_arg("event");
        if (!event) return reply_message(call.id, false, "invalid args `event` for command `" + call.cmd + "`");
        if (call.cmd == kEventListen) return reply_message(call.id, true, next_subscription.fetch_add(1));
        if (call.cmd == kEventEmit || call.cmd == kEventEmitTo) {
            nlohmann::json payload = call.args.contains("payload") ? std::move(call.args["payload"]) : nlohmann::json();
            host->broadcast(event_message(*event, payload));
        }
        return reply_message(call.id, true, nullptr);
    }

    void page_loaded(const std::string& label) override {
        if (!on_page_load) return;
        auto h = handle();
        on_page_load(h, label);
    }

    void tray_item_chosen(const std::string& id) override {
        if (!on_tray) return;
        auto h = handle();
        on_tray(h, id);
    }

    void displays_changed() override {
        if (!on_displays_changed) return;
        auto h = handle();
        on_displays_changed(h);
    }
};

StateRegistry& AppHandle::registry() const { return m_core->registry; }
std::shared_ptr<Window> AppHandle::window(std::string_view label) const { return m_core->host->window(label); }
void AppHandle::emit(std::string_view event, nlohmann::ordered_json payload) const {
    m_core->host->broadcast(event_message(event, payload));
}
void AppHandle::emit(std::string_view event, nlohmann::ordered_json payload, DeliveryReportPtr report) const {
    m_core->host->broadcast_reported(event_message(event, payload), std::move(report));
}
void AppHandle::exit(int code) const { m_core->host->request_exit(code); }
std::stop_token AppHandle::quit_token() const { return m_core->host->quit_token(); }
Result<std::filesystem::path, std::string> AppHandle::app_data_dir() const {
    return m_core->host->data_dir(m_core->context.identifier);
}
void AppHandle::run_on_main_thread(std::function<void()> fn) const { m_core->host->post(std::move(fn)); }
const platform::Facilities& AppHandle::facilities() const { return m_core->host->facilities(); }
const AppContext& AppHandle::context() const { return m_core->context; }
Result<void, std::string> AppHandle::build_tray(const TrayConfig& tray) const { return m_core->host->create_tray(tray); }

App::App(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() {
    // Stop hand-overs before the host (which they post to) goes away.
    if (m_core) m_core->guard.reset();
}

AppHandle App::handle() const { return AppHandle(m_core); }

int App::run(RunEventHandler on_run_event) {
    auto h = handle();
    if (on_run_event) {
        // Ready is reported once the loop is turning, just before set-up.
        auto setup = std::move(m_core->setup);
        m_core->setup = [on_run_event, setup](AppHandle& app) -> Result<void, std::string> {
            on_run_event(app, RunEvent::ready);
            return setup ? setup(app) : Result<void, std::string>{};
        };
    }
    int code = m_core->host->run_loop();
    if (on_run_event) on_run_event(h, RunEvent::exit);
    m_core->host->after_exit();
    return code;
}

AppBuilder::AppBuilder(std::unique_ptr<Host> host) : m_core(std::make_shared<AppCore>()) {
    m_core->host = std::move(host);
    m_core->self = m_core;
}
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::single_instance(SecondInstanceHandler on_second_instance, std::vector<std::string> args) {
    m_core->on_second_instance = std::move(on_second_instance);
    m_single_instance = true;
    m_args = std::move(args);
    return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
    m_core->invoke = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::setup(SetupStep step) {
    m_core->setup = std::move(step);
    return *this;
}
AppBuilder& AppBuilder::tray_handler(TrayHandler handler) {
    m_core->on_tray = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::page_load_handler(PageLoadHandler handler) {
    m_core->on_page_load = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::displays_changed_handler(DisplaysChangedHandler handler) {
    m_core->on_displays_changed = std::move(handler);
    return *this;
}

Result<std::optional<App>, std::string> AppBuilder::build(AppContext context) {
    if (!m_core) return fail(std::string("the builder was already used"));
    m_core->context = std::move(context);
    if (m_single_instance) {
        if (auto key = m_core->host->single_instance_key(m_core->context.identifier)) {
            BRIMVALE_TRY(auto folder, instance_folder());
            char cwd[4096] = {};
            HandOver mine{m_args, getcwd(cwd, sizeof cwd) ? cwd : ""};
            BRIMVALE_TRY(auto taken, SingleInstance::acquire(folder, *key, mine));
            if (std::holds_alternative<SingleInstance::HandedOver>(taken)) return std::optional<App>{};
            m_core->guard = std::move(std::get<0>(taken));
            std::weak_ptr<AppCore> weak = m_core;
            m_core->guard->listen([weak](HandOver received) {
                auto core = weak.lock();
                if (!core) return;
                core->host->post([weak, received = std::move(received)]() mutable {
                    auto c = weak.lock();
                    if (!c || !c->on_second_instance) return;
                    auto h = c->handle();
                    c->on_second_instance(h, std::move(received.args), std::move(received.working_dir));
                });
            });
        }
    }
    BRIMVALE_TRY_VOID(m_core->host->create_windows(m_core->context, *m_core));
    return std::optional<App>(App(std::move(m_core)));
}

}  // namespace brimvale::shell
