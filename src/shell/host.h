#pragma once
// What a host (the desktop window system, or the loopback harness) offers the app core.
// The app core owns exactly one host; hosts never see the command table or the state registry.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/facilities.h"
#include "shell/context.h"
#include "shell/event_hold.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace brimvale::shell {

class AppHandle;

// Sends one message (already serialised JSON) back to the page that made a call; any thread.
using PageReply = std::function<void(std::string message)>;
// The page that made a call has its event handlers in place: events may go to it now. Main thread.
using PageReady = std::function<void()>;

// Reports from a host to the app core; all arrive on the main thread.
class HostEvents {
public:
    virtual ~HostEvents() = default;
    virtual AppHandle handle() = 0;
    // The loop is running; set-up may go now.
    virtual void loop_ready() = 0;
    // One text message from a page.
    virtual void page_message(const std::string& window_label, const std::string& origin, const std::string& text,
                              PageReply reply, PageReady ready = {}) = 0;
    // A page finished loading in a window (a first load or a reload).
    virtual void page_loaded(const std::string& window_label) = 0;
    virtual void tray_item_chosen(const std::string& id) = 0;
    // A monitor was added or removed; a window whose monitor went away waits to be placed anew.
    virtual void displays_changed() {}
};

class Host {
public:
    virtual ~Host() = default;

    // Creates the context's windows (hidden as configured); main thread, before the loop.
    virtual Result<void, std::string> create_windows(const AppContext& context, HostEvents& events) = 0;
    virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
    // The origins this host serves its own pages from.
    virtual std::vector<std::string> local_origins() const = 0;

    // Any thread: runs `fn` on the main thread soon.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;
    // Any thread: delivers one message to every page.
    virtual void broadcast(std::string message) = 0;
    // Any thread: the same, for an event whose sender must know whether it reached a page. A host
    // whose pages say when they are ready holds it until one is (see EventHold).
    virtual void broadcast_reported(std::string message, DeliveryReportPtr report) {
        broadcast(std::move(message));
        if (report) report->settle({});
    }

    virtual Result<void, std::string> create_tray(const TrayConfig& tray) = 0;

    // Runs the loop on the calling (main) thread until an exit is requested; gives the exit code.
    virtual int run_loop() = 0;
    // Any thread.
    virtual void request_exit(int code) = 0;
    // Requested once an exit is asked (request_exit, or from outside the program at any moment of
    // its start, before the loop runs too), for work that waits on the main thread to end early.
    // Never requested by a host that hears no quit before its loop turns.
    virtual std::stop_token quit_token() const { return {}; }
    // Main thread, once the exit steps are done: a host whose pages are peers of another process
    // ends their channels here, so the replies of work that finished during the exit steps still
    // leave first.
    virtual void after_exit() {}

    virtual Result<std::filesystem::path, std::string> data_dir(std::string_view identifier) const = 0;
    // The key of the per-user single-instance guard; nothing when this host runs without one.
    virtual std::optional<std::string> single_instance_key(std::string_view identifier) const = 0;
    virtual const platform::Facilities& facilities() const = 0;
};

}  // namespace brimvale::shell
