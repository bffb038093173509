#include "support/private_display.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

namespace brimvale::testing {

PrivateDisplay::PrivateDisplay(int width, int height) {
    if (const char* previous = std::getenv("DISPLAY")) m_previous = previous;
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    // A display number of our own, far from the low ones every test's server would otherwise scan
    // from at once (where one that loses a race can end up answering another's clients); one that
    // is taken makes Xvfb give up at once, and another is tried. -displayfd says when it listens.
    // -noreset: without it the server resets whenever its last client leaves, and a test that
    // connects during that reset is turned away, which a desktop with its other clients never does.
    std::random_device random;
    std::uniform_int_distribution<int> numbers(1000, 30000);
    for (int attempt = 0; attempt < 8 && m_name.empty(); ++attempt) {
        const std::string wanted = std::to_string(numbers(random));
        m_server = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/Xvfb", ":" + wanted, "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
            std::to_string(width) + "x" + std::to_string(height) + "x24"});
        if (!m_server->started()) return;
        auto number = m_server->read_line(std::chrono::seconds(30));
        if (number && *number == wanted) {
            m_name = ":" + wanted;
            break;
        }
        m_server->signal(SIGTERM);
        (void)m_server->wait(std::chrono::seconds(5));
        m_server.reset();
    }
    if (!m_name.empty()) ::setenv("DISPLAY", m_name.c_str(), 1);
}

void PrivateDisplay::kill_server() {
    if (!m_server || !m_server->started()) return;
    m_server->signal(SIGKILL);
    (void)m_server->wait(std::chrono::seconds(10));
    m_server.reset();
}

bool PrivateDisplay::stop_server() {
    if (!m_server || !m_server->started()) return false;
    m_server->signal(SIGSTOP);
    // Stopped once /proc says so ("T" after the command's closing parenthesis).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string stat = "/proc/" + std::to_string(m_server->pid()) + "/stat";
    while (std::chrono::steady_clock::now() < until) {
        const std::string line = read_proc_file(stat).value_or("");
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void PrivateDisplay::continue_server() {
    if (m_server && m_server->started()) m_server->signal(SIGCONT);
}

PrivateDisplay::~PrivateDisplay() {
    if (m_previous) {
        ::setenv("DISPLAY", m_previous->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    if (m_server && m_server->started()) {
        m_server->signal(SIGTERM);
        m_server->signal(SIGCONT);  // a stopped one ends too
        (void)m_server->wait(std::chrono::seconds(5));
    }
    m_server.reset();
}

}  // namespace brimvale::testing
