#pragma once
// Weston with XWayland for the tests, beside the compositors of wayland_session.h.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "support/private_display.h"
#include "support/process.h"
#include "support/program_run.h"
#include "support/wayland_session.h"
#include "support/x_locks.h"

namespace brimvale::testing {

// Weston with XWayland, run by the test as it is: headless, without a seat, or nested in an Xvfb
// of the test's own (its X11 backend), where it has a seat: a keyboard and a pointer that the
// test drives through XTest on that Xvfb. Nested, it shows no panel of its own, which would cover
// the island at the top of the screen.
class WestonSession {
public:
    // Weston's output. Nested weston's window fills the top of its Xvfb; the strip below is outside it.
    static constexpr int kWidth = 1920, kHeight = 1080;
    static constexpr int kOuterStrip = 40;

    explicit WestonSession(bool nested = false) {
        if (::access("/usr/bin/weston", X_OK) != 0 || ::access("/usr/bin/Xwayland", X_OK) != 0) {
            m_why = "weston is not installed";
            return;
        }
        if (nested) {
            m_outer = std::make_unique<PrivateDisplay>(kWidth, kHeight + kOuterStrip);
            if (!m_outer->ok()) {
                m_why = "no Xvfb for weston to run in";
                return;
            }
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "brimvale-weston-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            m_why = "no folder for weston";
            return;
        }
        m_root = pattern;
        m_runtime = m_root + "/run";
        std::filesystem::create_directories(m_runtime);
        std::filesystem::permissions(m_runtime, std::filesystem::perms::owner_all);
        m_log = m_root + "/weston.log";
        const std::string config = m_root + "/weston.ini";
        std::ofstream(config) << "[shell]\npanel-position=none\n";
        const std::string display = nested ? "DISPLAY='" + m_outer->name() + "'" : "";
        const std::string backend = nested ? "x11-backend.so" : "headless-backend.so";
        const std::string command = "exec /usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY " + display +
                                    " XDG_RUNTIME_DIR='" + m_runtime + "' /usr/bin/weston --backend=" + backend + " --config='" + config +
                                    "' --xwayland --socket=wayland-w --width=" + std::to_string(kWidth) +
                                    " --height=" + std::to_string(kHeight) + " >'" + m_log + "' 2>&1";
        m_server = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/setsid", "/bin/sh", "-c", command});
        const std::string marker = "xserver listening on display ";
        const bool up = eventually([&] {
            const std::string text = log();
            const auto at = text.find(marker);
            if (at == std::string::npos) return false;
            const auto start = at + marker.size();
            m_x = text.substr(start, text.find_first_of(" \n", start) - start);
            return true;
        }, std::chrono::seconds(20)) && eventually([&] {
            return wayland_display_answers(m_runtime + "/wayland-w", m_runtime);
        }, std::chrono::seconds(20));
        if (!up) m_why = "weston did not start:\n" + log();
    }
    ~WestonSession() {
        if (m_server && m_server->started()) {
            ::kill(-m_server->pid(), SIGTERM);
            if (!m_server->wait(std::chrono::seconds(3))) ::kill(-m_server->pid(), SIGKILL);
            ::kill(-m_server->pid(), SIGKILL);
            clear_stale_x_locks(0, 63);
        }
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    bool ok() const { return m_why.empty(); }
    const std::string& why() const { return m_why; }
    const std::string& runtime_dir() const { return m_runtime; }
    std::string log() const {
        std::ifstream in(m_log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The Xvfb weston runs in, or empty when headless.
    std::string outer_display() const { return m_outer ? m_outer->name() : std::string(); }
    std::vector<std::string> client_env() const {
        return {"WAYLAND_DISPLAY=" + m_runtime + "/wayland-w", "XDG_RUNTIME_DIR=" + m_runtime, "DISPLAY=" + m_x};
    }
    std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) const {
        std::vector<std::string> full{"/usr/bin/env"};
        for (const auto& e : client_env()) full.push_back(e);
        full.insert(full.end(), env.begin(), env.end());
        full.insert(full.end(), argv.begin(), argv.end());
        return std::make_unique<ChildProcess>(full);
    }
    EnvScope enter() const {
        return EnvScope(
            {{"WAYLAND_DISPLAY", m_runtime + "/wayland-w"}, {"XDG_RUNTIME_DIR", m_runtime}, {"DISPLAY", m_x}});
    }

private:
    std::unique_ptr<PrivateDisplay> m_outer;
    std::string m_why, m_root, m_runtime, m_log, m_x;
    std::unique_ptr<ChildProcess> m_server;
};

}  // namespace brimvale::testing
