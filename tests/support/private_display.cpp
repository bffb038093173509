#include "support/private_display.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace brimvale::testing {

PrivateDisplay::PrivateDisplay(int width, int height) {
    if (const char* previous = std::getenv("DISPLAY")) m_previous = previous;
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    // -displayfd picks a free display number and writes it to our pipe once the server listens.
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
        std::to_string(width) + "x" + std::to_string(height) + "x24"});
    if (!m_server->started()) return;
    auto number = m_server->read_line(std::chrono::seconds(30));
    if (!number || number->empty()) return;
    m_name = ":" + *number;
    ::setenv("DISPLAY", m_name.c_str(), 1);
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
