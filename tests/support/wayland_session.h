#pragma once
// Wayland compositors of the test's own, headless: sway (the wlroots protocols, run as the
// unprivileged user it insists on), mutter (GNOME's compositor, with XWayland) and KWin (KDE's, run
// from a copy of its binary without the file capability a sandbox refuses). Each has its own
// runtime folder, so tests beside each other never share a socket.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace brimvale::testing {

// Sets environment variables while it lives and puts the old values back after.
class EnvScope {
public:
    explicit EnvScope(const std::vector<std::pair<std::string, std::optional<std::string>>>& values);
    ~EnvScope();
    EnvScope(EnvScope&& other) noexcept : m_saved(std::move(other.m_saved)) { other.m_saved.clear(); }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;
    EnvScope& operator=(EnvScope&&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// What every session below holds: its compositor, its folders and its log; the compositor's
// process group ends and the folders go with the session.
class CompositorSession {
public:
    CompositorSession(const CompositorSession&) = delete;
    CompositorSession& operator=(const CompositorSession&) = delete;

    bool ok() const { return m_why.empty(); }
    const std::string& why() const { return m_why; }
    // The socket's absolute path: this process (root) connects to it as it is.
    const std::string& wayland_display() const { return m_wayland; }
    const std::string& runtime_dir() const { return m_runtime; }
    const std::string& log_path() const { return m_log; }
    // Sends the compositor a signal: SIGSTOP stalls it as a busy machine can, SIGCONT lets it go on.
    void signal(int sig) {
        if (m_server) m_server->signal(sig);
    }

protected:
    CompositorSession() = default;
    ~CompositorSession();

    std::string m_why;
    std::string m_root;
    std::string m_runtime;
    std::string m_log;
    std::string m_wayland;
    std::unique_ptr<ChildProcess> m_server;
};

struct SwayOptions {
    bool xwayland = true;
    int width = 1920;
    int height = 1080;
    std::vector<std::string> extra_config;  // more lines for sway's config
    // A sway whose outputs are windows of the compositor at this socket (`outputs` of them, WL-1
    // and on, each the size that compositor gives it), where closing a window unplugs its output.
    std::string nested_in;
    int outputs = 1;
    // A session bus of the session's own (dbus-run-session), as a desktop session has; without
    // it the session has none.
    bool session_bus = false;
};

class SwaySession : public CompositorSession {
public:
    explicit SwaySession(SwayOptions options = {});

    // XWayland's ":N", or empty without it. Root is let in besides the compositor's user.
    const std::string& x_display() const { return m_x; }
    // A folder the compositor's user may write to (for a client's HOME, logs, data).
    const std::string& user_dir() const { return m_user_dir; }
    std::vector<std::string> client_env() const;
    // What swaymsg printed, or nothing when it failed.
    std::optional<std::string> swaymsg(const std::vector<std::string>& args) const;
    // A client run as the compositor's user with client_env() and `env` (absolute argv[0] not needed).
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env = {}) const;
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR and DISPLAY (unset without XWayland) of this process.
    EnvScope enter() const;
    // The session bus's address, or empty without one.
    const std::string& session_bus() const { return m_bus; }

private:
    std::string m_user_dir;
    std::string m_x;
    std::string m_ipc;
    std::string m_bus;
};

class MutterSession : public CompositorSession {
public:
    // Headless, or nested in the X display `nested_in` names.
    explicit MutterSession(int width = 1920, int height = 1080, const std::string& nested_in = {});

    const std::string& x_display() const { return m_x; }
    const std::string& x_authority() const { return m_xauth; }
    std::vector<std::string> client_env() const;
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env = {}) const;
    EnvScope enter() const;

private:
    std::string m_x;
    std::string m_xauth;
};

// kwin_wayland --virtual with XWayland, software-composited, as the unprivileged user, on a session
// bus of its own; permission checks are off so that a test may take screenshots and type.
class KWinSession : public CompositorSession {
public:
    // `kwinrc`, when given, is KWin's configuration file as it starts.
    explicit KWinSession(int width = 1920, int height = 1080, const std::string& kwinrc = {});

    const std::string& user_dir() const { return m_user_dir; }
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR and the session bus; no DISPLAY.
    std::vector<std::string> client_env() const;
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& env = {}) const;
    // DISPLAY and XAUTHORITY of the XWayland KWin started, once it runs; nothing by the limit.
    std::optional<std::vector<std::string>> x11_env(std::chrono::milliseconds limit) const;
    // The whole screen through KWin's screenshot interface as a binary PPM at `file` (which the
    // compositor's user must be able to write); false when it could not be taken.
    bool screenshot(const std::string& file) const;

private:
    std::string m_user_dir;
    std::string m_bus;
    int m_width = 0;
    int m_height = 0;
};

// A Wayland client let in at `socket` has had its round trip answered: a socket that is there may
// still belong to a compositor that is starting, or one that has ended.
bool wayland_display_answers(const std::string& socket, const std::string& runtime_dir);

// The test window script beside this file: a GTK 3 window that prints what reaches it.
std::string wayland_test_window_script();
// Reads a child's lines until one starts with `prefix` (that line), or nothing by the limit.
std::optional<std::string> wait_for_line(ChildProcess& child, const std::string& prefix,
                                         std::chrono::milliseconds limit);
// Clicks until the test window `watched` says its keyboard left ("focus out"), at most `clicks`
// times. Each click is awaited for 30 s before it is made again: a busy machine may answer a click
// that opens the panel seconds late, and one made again then lands on the open panel.
bool click_until_focus_out(ChildProcess& watched, const std::function<void()>& click, int clicks = 3);

}  // namespace brimvale::testing
