#include "support/wayland_session.h"

#include "support/x_locks.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace brimvale::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUser = "nobody";

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Waits for `ready` for up to `limit`, looking every 50 ms.
template <class F>
bool wait_for(F ready, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

std::string make_root(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return {};
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

bool make_private_dir(const std::string& path, uid_t uid, gid_t gid) {
    if (::mkdir(path.c_str(), 0700) != 0) return false;
    return ::chown(path.c_str(), uid, gid) == 0;
}

// X servers started by an unprivileged user create the socket folder as theirs when it is missing,
// which later servers run by root refuse; so it is made here first, as the system makes it.
void ensure_x11_socket_dir() {
    const char* dir = "/tmp/.X11-unix";
    ::mkdir(dir, 01777);
    struct stat st {};
    if (::stat(dir, &st) != 0) return;
    if (st.st_uid != 0 && ::chown(dir, 0, 0) != 0) return;
    ::chmod(dir, 01777);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Ends a server started under setsid: its whole process group, politely first.
void stop_group(std::unique_ptr<ChildProcess>& server) {
    if (!server || !server->started()) return;
    ::kill(-server->pid(), SIGTERM);
    if (!server->wait(3s)) ::kill(-server->pid(), SIGKILL);
    // Whatever the group left behind (XWayland, the session bus) gets the same end.
    ::kill(-server->pid(), SIGKILL);
    server.reset();
}

std::vector<std::string> as_user(const std::vector<std::string>& env, const std::vector<std::string>& argv,
                                 bool keep_display) {
    std::vector<std::string> full{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                  "--", "/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS"};
    if (!keep_display) {
        full.push_back("-u");
        full.push_back("DISPLAY");
    }
    full.insert(full.end(), env.begin(), env.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// Reads every line a child prints until it ends or the limit passes.
std::optional<std::string> collect(ChildProcess& child, std::chrono::milliseconds limit) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    };
    while (auto line = child.read_line(left())) {
        out += *line;
        out += '\n';
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    auto status = child.wait(2s);
    if (!status || *status != 0) return std::nullopt;
    return out;
}

// The X server at `env`'s DISPLAY (and XAUTHORITY) lets a client in and answers it.
bool x_display_answers(const std::vector<std::string>& env) {
    std::vector<std::string> argv{"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back("/usr/bin/xhost");
    ChildProcess xhost(argv);
    return xhost.started() && collect(xhost, 5s).has_value();
}

}  // namespace

bool wayland_display_answers(const std::string& socket, const std::string& runtime_dir) {
    ChildProcess info({"/usr/bin/env", "-u", "DISPLAY", "WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + runtime_dir,
                       "/usr/bin/wayland-info"});
    return info.started() && collect(info, 5s).has_value();
}

EnvScope::EnvScope(const std::vector<std::pair<std::string, std::optional<std::string>>>& values) {
    for (const auto& [key, value] : values) {
        const char* old = std::getenv(key.c_str());
        m_saved.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(key.c_str(), value->c_str(), 1);
        else ::unsetenv(key.c_str());
    }
}

EnvScope::~EnvScope() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

SwaySession::SwaySession(SwayOptions options) {
    if (!exists("/usr/bin/sway") || !exists("/usr/bin/setpriv")) {
        m_why = "sway is not installed";
        return;
    }
    const passwd* user = ::getpwnam(kUser);
    if (!user) {
        m_why = "there is no unprivileged user to run sway as";
        return;
    }
    ensure_x11_socket_dir();
    // wlroots' XWayland takes the first free display from :0 to :32, and no other.
    if (options.xwayland) clear_stale_x_locks(0, 32);
    m_root = make_root("brimvale-sway");
    m_runtime = m_root + "/run";
    m_user_dir = m_root + "/home";
    m_log = m_root + "/sway.log";
    if (m_root.empty() || !make_private_dir(m_runtime, user->pw_uid, user->pw_gid) ||
        !make_private_dir(m_user_dir, user->pw_uid, user->pw_gid)) {
        m_why = "could not make sway's folders";
        return;
    }
    std::string config = m_root + "/sway.conf";
    {
        std::ofstream out(config);
        out << (options.xwayland ? "xwayland force\n" : "xwayland disable\n");
        if (options.nested_in.empty())
            out << "output HEADLESS-1 resolution " << options.width << "x" << options.height << " position 0 0\n";
        for (const auto& line : options.extra_config) out << line << "\n";
    }
    ::chmod(config.c_str(), 0644);
    const std::string backend = options.nested_in.empty()
                                    ? std::string("WLR_BACKENDS=headless")
                                    : "WLR_BACKENDS=wayland WAYLAND_DISPLAY=" + shell_quote(options.nested_in) +
                                          " WLR_WL_OUTPUTS=" + std::to_string(std::max(1, options.outputs));
    const std::string bus_file = m_user_dir + "/bus-address";
    const std::string sway = "/usr/bin/sway -c " + shell_quote(config);
    const std::string run = options.session_bus
                                ? "/usr/bin/dbus-run-session -- /bin/sh -c " +
                                      shell_quote("echo \"$DBUS_SESSION_BUS_ADDRESS\" > " + shell_quote(bus_file) +
                                                  "; exec " + sway)
                                : sway;
    std::string command = "exec /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups -- /usr/bin/env"
                          " -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK -u WAYLAND_SOCKET -u DBUS_SESSION_BUS_ADDRESS"
                          " HOME=" + shell_quote(m_user_dir) + " XDG_RUNTIME_DIR=" + shell_quote(m_runtime) + " " +
                          backend + " WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 " + run + " >" +
                          shell_quote(m_log) + " 2>&1";
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/setsid", "/bin/sh", "-c", command});
    if (!m_server->started()) {
        m_why = "could not start sway";
        return;
    }
    bool up = wait_for([&] {
        if (options.session_bus && (m_bus = trim(read_file(bus_file))).empty()) return false;
        for (const auto& entry : fs::directory_iterator(m_runtime)) {
            auto name = entry.path().filename().string();
            if (entry.is_socket() && name.starts_with("wayland-")) m_wayland = entry.path().string();
            if (entry.is_socket() && name.starts_with("sway-ipc.")) m_ipc = entry.path().string();
        }
        return !m_wayland.empty() && !m_ipc.empty();
    }, 15s);
    if (!up || !wait_for([&] { return wayland_display_answers(m_wayland, m_runtime); }, 15s)) {
        m_why = "sway did not start: " + read_file(m_log);
        return;
    }
    if (!options.xwayland) return;
    std::string display_file = m_runtime + "/x-display";
    if (!swaymsg({"exec", "echo $DISPLAY > " + shell_quote(display_file)}) ||
        !wait_for([&] { return !trim(read_file(display_file)).empty(); }, 15s)) {
        m_why = "sway did not say which X display XWayland has";
        return;
    }
    m_x = trim(read_file(display_file));
    // XWayland lets in only the compositor's user: root, which the tests run as, is added.
    bool allowed = wait_for([&] {
        ChildProcess xhost(as_user({"DISPLAY=" + m_x, "XDG_RUNTIME_DIR=" + m_runtime},
                                   {"/usr/bin/xhost", "+si:localuser:root"}, true));
        return collect(xhost, 5s).has_value();
    }, 15s);
    if (!allowed) m_why = "XWayland did not start under sway";
}

CompositorSession::~CompositorSession() {
    stop_group(m_server);
    // A compositor ended by a signal may leave its XWayland's display claimed.
    clear_stale_x_locks(0, 63);
    if (!m_root.empty()) {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
}

std::vector<std::string> SwaySession::client_env() const {
    std::vector<std::string> env{"WAYLAND_DISPLAY=" + m_wayland, "XDG_RUNTIME_DIR=" + m_runtime,
                                 "SWAYSOCK=" + m_ipc};
    if (!m_x.empty()) env.push_back("DISPLAY=" + m_x);
    if (!m_bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus);
    return env;
}

std::optional<std::string> SwaySession::swaymsg(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/swaymsg", "-s", m_ipc};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv);
    if (!child.started()) return std::nullopt;
    child.close_stdin();
    return collect(child, 10s);
}

std::unique_ptr<ChildProcess> SwaySession::spawn(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& env) const {
    auto full_env = client_env();
    full_env.insert(full_env.begin(), "HOME=" + m_user_dir);
    full_env.insert(full_env.end(), env.begin(), env.end());
    return std::make_unique<ChildProcess>(as_user(full_env, argv, !m_x.empty()));
}

EnvScope SwaySession::enter() const {
    return EnvScope({{"WAYLAND_DISPLAY", m_wayland},
                     {"XDG_RUNTIME_DIR", m_runtime},
                     {"SWAYSOCK", m_ipc},
                     {"DISPLAY", m_x.empty() ? std::nullopt : std::optional<std::string>(m_x)}});
}

MutterSession::MutterSession(int width, int height, const std::string& nested_in) {
    if (!exists("/usr/bin/mutter") || !exists("/usr/bin/dbus-run-session")) {
        m_why = "mutter is not installed";
        return;
    }
    ensure_x11_socket_dir();
    m_root = make_root("brimvale-mutter");
    m_runtime = m_root + "/run";
    m_log = m_root + "/mutter.log";
    if (m_root.empty() || !make_private_dir(m_runtime, 0, 0)) {
        m_why = "could not make mutter's folders";
        return;
    }
    const std::string name = "wayland-brimvale";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Nested, its output is a window of that X display, and that display's keyboard and pointer
    // are its seat.
    const std::string how = nested_in.empty()
                                ? " /usr/bin/mutter --headless --wayland --virtual-monitor " + size
                                : " /usr/bin/env DISPLAY=" + shell_quote(nested_in) +
                                      " MUTTER_DEBUG_DUMMY_MODE_SPECS=" + size + " /usr/bin/mutter --nested --wayland";
    std::string command = "exec /usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u DBUS_SESSION_BUS_ADDRESS"
                          " HOME=" + shell_quote(m_root) + " XDG_RUNTIME_DIR=" + shell_quote(m_runtime) +
                          " /usr/bin/dbus-run-session --" + how + " --wayland-display=" + name + " >" +
                          shell_quote(m_log) + " 2>&1";
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/setsid", "/bin/sh", "-c", command});
    if (!m_server->started()) {
        m_why = "could not start mutter";
        return;
    }
    m_wayland = m_runtime + "/" + name;
    const std::string marker = "Using public X11 display ";
    // The socket, the log's line and the authority file come before the compositor and its
    // XWayland take clients: the session is up once a client of each has been let in and answered.
    bool up = wait_for([&] {
        if (!exists(m_wayland)) return false;
        auto log = read_file(m_log);
        auto at = log.find(marker);
        if (at == std::string::npos) return false;
        auto start = at + marker.size();
        auto end = log.find_first_of(", \n", start);
        if (end == std::string::npos) return false;  // the line is still being written
        m_x = log.substr(start, end - start);
        for (const auto& entry : fs::directory_iterator(m_runtime)) {
            if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth.")) m_xauth = entry.path().string();
        }
        return !m_xauth.empty();
    }, 20s);
    up = up && wait_for([&] {
        return wayland_display_answers(m_wayland, m_runtime) &&
               x_display_answers({"DISPLAY=" + m_x, "XAUTHORITY=" + m_xauth});
    }, 20s);
    if (!up) m_why = "mutter did not start: " + read_file(m_log);
}

std::vector<std::string> MutterSession::client_env() const {
    return {"WAYLAND_DISPLAY=" + m_wayland, "XDG_RUNTIME_DIR=" + m_runtime, "DISPLAY=" + m_x,
            "XAUTHORITY=" + m_xauth};
}

std::unique_ptr<ChildProcess> MutterSession::spawn(const std::vector<std::string>& argv,
                                                   const std::vector<std::string>& env) const {
    std::vector<std::string> full{"/usr/bin/env"};
    for (const auto& e : client_env()) full.push_back(e);
    full.insert(full.end(), env.begin(), env.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return std::make_unique<ChildProcess>(full);
}

EnvScope MutterSession::enter() const {
    return EnvScope({{"WAYLAND_DISPLAY", m_wayland},
                     {"XDG_RUNTIME_DIR", m_runtime},
                     {"DISPLAY", m_x},
                     {"XAUTHORITY", m_xauth}});
}

KWinSession::KWinSession(int width, int height, const std::string& kwinrc) : m_width(width), m_height(height) {
    const char* binary = "/usr/bin/kwin_wayland";
    if (!exists(binary) || !exists("/usr/bin/dbus-run-session") || !exists("/usr/bin/setpriv")) {
        m_why = "kwin_wayland is not installed";
        return;
    }
    const passwd* user = ::getpwnam(kUser);
    if (!user) {
        m_why = "there is no unprivileged user to run KWin as";
        return;
    }
    ensure_x11_socket_dir();
    m_root = make_root("brimvale-kwin");
    m_runtime = m_root + "/run";
    m_user_dir = m_root + "/home";
    m_log = m_root + "/kwin.log";
    if (m_root.empty() || !make_private_dir(m_runtime, user->pw_uid, user->pw_gid) ||
        !make_private_dir(m_user_dir, user->pw_uid, user->pw_gid)) {
        m_why = "could not make KWin's folders";
        return;
    }
    if (!kwinrc.empty()) {
        const std::string config = m_user_dir + "/.config";
        if (!make_private_dir(config, user->pw_uid, user->pw_gid) || !(std::ofstream(config + "/kwinrc") << kwinrc) ||
            ::chown((config + "/kwinrc").c_str(), user->pw_uid, user->pw_gid) != 0) {
            m_why = "could not write KWin's configuration";
            return;
        }
    }
    // A plain copy carries no file capability, which a sandbox would refuse to exec with.
    const std::string copy = m_root + "/kwin_wayland";
    std::error_code copied;
    fs::copy_file(binary, copy, copied);
    if (copied || ::chmod(copy.c_str(), 0755) != 0) {
        m_why = "could not copy kwin_wayland";
        return;
    }
    const std::string bus_file = m_user_dir + "/bus-address";
    const std::string name = "wayland-brimvale";
    // Composited through OpenGL (llvmpipe where there is no GPU): the screenshot interface needs it.
    const std::string inner = "echo \"$DBUS_SESSION_BUS_ADDRESS\" > " + shell_quote(bus_file) + "; exec " +
                              shell_quote(copy) + " --virtual --xwayland --width " + std::to_string(width) +
                              " --height " + std::to_string(height) + " --socket " + name;
    std::string command = "exec /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups -- /usr/bin/env -i"
                          " PATH=/usr/bin:/bin HOME=" + shell_quote(m_user_dir) + " XDG_RUNTIME_DIR=" +
                          shell_quote(m_runtime) +
                          " KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1"
                          " /usr/bin/dbus-run-session -- /bin/sh -c " + shell_quote(inner) + " >" +
                          shell_quote(m_log) + " 2>&1";
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/setsid", "/bin/sh", "-c", command});
    if (!m_server->started()) {
        m_why = "could not start KWin";
        return;
    }
    m_wayland = m_runtime + "/" + name;
    const bool up = wait_for([&] {
        m_bus = trim(read_file(bus_file));
        return exists(m_wayland) && !m_bus.empty() && wayland_display_answers(m_wayland, m_runtime);
    }, 20s);
    if (!up) m_why = "KWin did not start: " + read_file(m_log);
}

std::vector<std::string> KWinSession::client_env() const {
    return {"WAYLAND_DISPLAY=" + m_wayland, "XDG_RUNTIME_DIR=" + m_runtime, "DBUS_SESSION_BUS_ADDRESS=" + m_bus,
            "HOME=" + m_user_dir};
}

std::unique_ptr<ChildProcess> KWinSession::spawn(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& env) const {
    auto full_env = client_env();
    full_env.insert(full_env.end(), env.begin(), env.end());
    return std::make_unique<ChildProcess>(as_user(full_env, argv, false));
}

std::optional<std::vector<std::string>> KWinSession::x11_env(std::chrono::milliseconds limit) const {
    // KWin's own copy, by its path: the XWayland it runs is its child, with the display and the
    // authority file on its command line.
    const std::string kwin = m_root + "/kwin_wayland";
    const auto words = [](const fs::path& file) {
        std::vector<std::string> out;
        std::istringstream in(read_file(file.string()));
        for (std::string word; std::getline(in, word, '\0');) out.push_back(word);
        return out;
    };
    std::optional<std::vector<std::string>> found;
    wait_for([&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const auto argv = words(entry.path() / "cmdline");
            if (argv.empty() || !argv[0].ends_with("Xwayland")) continue;
            std::istringstream stat(read_file((entry.path() / "stat").string()));
            std::string pid, name, state, ppid;
            stat >> pid >> name >> state >> ppid;
            const auto parent = words(fs::path("/proc") / ppid / "cmdline");
            if (parent.empty() || parent[0] != kwin) continue;
            std::vector<std::string> env;
            for (std::size_t i = 1; i < argv.size(); ++i) {
                if (argv[i].starts_with(":")) env.push_back("DISPLAY=" + argv[i]);
                if (argv[i] == "-auth" && i + 1 < argv.size()) env.push_back("XAUTHORITY=" + argv[i + 1]);
            }
            if (!env.empty() && env[0].starts_with("DISPLAY=")) found = env;
            return found.has_value();
        }
        return false;
    }, limit);
    return found;
}

bool KWinSession::screenshot(const std::string& file) const {
    ChildProcess shot(as_user(client_env(),
                              {"/usr/bin/python3", BRIMVALE_TEST_SUPPORT_DIR "/kwin_screenshot.py", file, "0", "0",
                               std::to_string(m_width), std::to_string(m_height)},
                              false));
    return shot.started() && shot.wait(20s) == 0;
}

std::optional<std::string> wait_for_line(ChildProcess& child, const std::string& prefix,
                                         std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return std::nullopt;
        auto line = child.read_line(left);
        if (!line) return std::nullopt;
        if (line->starts_with(prefix)) return line;
    }
}

bool click_until_focus_out(ChildProcess& watched, const std::function<void()>& click, int clicks) {
    for (int made = 0; made < clicks; ++made) {
        click();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const auto line = left > 0ms ? watched.read_line(left) : std::nullopt;
            if (!line) break;
            if (*line == "focus out") return true;
        }
    }
    return false;
}

std::string wayland_test_window_script() { return BRIMVALE_TEST_SUPPORT_DIR "/wayland_test_window.py"; }

}  // namespace brimvale::testing
