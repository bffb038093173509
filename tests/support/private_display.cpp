#include "support/private_display.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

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

PrivateDisplay::~PrivateDisplay() {
    if (m_previous) {
        ::setenv("DISPLAY", m_previous->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    if (m_server && m_server->started()) {
        m_server->signal(SIGTERM);
        (void)m_server->wait(std::chrono::seconds(5));
    }
    m_server.reset();
}

}  // namespace brimvale::testing
