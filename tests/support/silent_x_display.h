#pragma once
// An X display whose socket takes connections and never answers (a compositor that starts XWayland
// on demand and has not, a server that hangs), on the abstract name X clients try first. Made
// $DISPLAY while it lives.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace brimvale::testing {

class SilentXDisplay {
public:
    SilentXDisplay() {
        for (int n = 30000 + ::getpid() % 9000; m_fd < 0 && n < 39999; n += 89) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            if (::access(path.c_str(), F_OK) == 0) continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 64) == 0) {
                m_fd = fd;
                m_name = ":" + std::to_string(n);
            } else {
                ::close(fd);
            }
        }
        if (m_fd < 0) return;
        if (const char* previous = std::getenv("DISPLAY")) m_previous = previous;
        ::setenv("DISPLAY", m_name.c_str(), 1);
    }
    ~SilentXDisplay() {
        if (m_fd < 0) return;
        ::close(m_fd);
        if (m_previous) ::setenv("DISPLAY", m_previous->c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    SilentXDisplay(const SilentXDisplay&) = delete;
    SilentXDisplay& operator=(const SilentXDisplay&) = delete;

    bool ok() const { return m_fd >= 0; }
    const std::string& name() const { return m_name; }

private:
    int m_fd = -1;
    std::string m_name;
    std::optional<std::string> m_previous;
};

}  // namespace brimvale::testing
