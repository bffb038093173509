#pragma once
// A PulseAudio daemon of the test's own: its runtime folder and home inside `dir`, `script` as its
// whole configuration (null sinks, defaults), nothing of the user's sound server touched.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace brimvale::testing {

// Starts the daemon and waits (up to 5 s) until it answers; false when it did not start.
inline bool start_private_pulse(const std::filesystem::path& dir, std::string_view script) {
    const auto runtime = dir / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    std::filesystem::create_directories(dir / "home");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    std::ofstream(dir / "test.pa") << "load-module module-native-protocol-unix\n" << script;
    // No session bus for the daemon: with a display it would otherwise find (or launch) one bus
    // shared through the X server, and daemons of tests running side by side would fight over
    // their one name on it.
    const std::string start = "cd " + dir.string() + " && env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                              (dir / "no-bus").string() +
                              " pulseaudio --daemonize=yes --exit-idle-time=-1 -n -F test.pa --log-target=file:pa.log";
    if (std::system(start.c_str()) != 0) return false;
    for (int i = 0; i < 100; ++i) {
        if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline void stop_private_pulse() { (void)std::system("pulseaudio --kill >/dev/null 2>&1"); }

}  // namespace brimvale::testing
