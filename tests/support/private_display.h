#pragma once
// An Xvfb server of the test's own, made $DISPLAY of this process (and so of the children it
// starts) while it lives: tests that own the clipboard or run a compositor disturb no one else.
#include <memory>
#include <optional>
#include <string>

#include "support/process.h"

namespace brimvale::testing {

class PrivateDisplay {
public:
    PrivateDisplay(int width = 1280, int height = 800);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // False when Xvfb is missing or did not start.
    bool ok() const { return !m_name.empty(); }
    const std::string& name() const { return m_name; }
    // Kills the server at once, as a crash would, and waits until it has gone.
    void kill_server();
    // Stops the server (SIGSTOP), as a hung one: true once it is stopped. Its connections stay
    // open and nothing is answered until it is let go again, as the destructor also does.
    bool stop_server();
    void continue_server();

private:
    std::unique_ptr<ChildProcess> m_server;
    std::string m_name;
    std::optional<std::string> m_previous;
};

}  // namespace brimvale::testing
