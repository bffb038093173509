#include "platform/linux/x11_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/unique_fd.h"
#include "platform/linux/x11_errors.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace brimvale::platform {

namespace {

constexpr int kAnswerLimitMs = 1000;

// XOpenDisplay waits without limit for the server's first answer, and a socket can take
// connections with no server behind it (a compositor that starts XWayland on demand and has not
// yet, or could not). So a local display is asked first, bounded: a server answers a connection
// setup at once, refusing it or not.
bool local_server_answers(const char* name) {
    if (!name || name[0] != ':') return true;  // not a local socket: left to Xlib
    int number = 0;
    for (const char* c = name + 1; *c >= '0' && *c <= '9'; ++c) number = number * 10 + (*c - '0');
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The abstract name first, as Xlib tries it, then the file.
    bool connected = false;
    for (bool abstract : {true, false}) {
        std::memset(address.sun_path, 0, sizeof address.sun_path);
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            connected = true;
            break;
        }
    }
    if (!connected) return false;
    // A setup request with no authorisation: byte order, protocol 11.0, empty name and data.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(fd.get(), setup, sizeof setup, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof setup)) return false;
    pollfd answer{fd.get(), POLLIN, 0};
    return ::poll(&answer, 1, kAnswerLimitMs) == 1 && (answer.revents & POLLIN);
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open() {
    install_x11_error_handler();
    if (!local_server_answers(std::getenv("DISPLAY"))) return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : m_display(display) {
    XSetIOErrorExitHandler(m_display, &X11Connection::on_lost, this);
}

// A lost connection closes without a word to the server: the loss is reported once per connection.
X11Connection::~X11Connection() { XCloseDisplay(m_display); }

void X11Connection::on_lost(Display*, void* self) { static_cast<X11Connection*>(self)->m_lost.store(true); }

}  // namespace brimvale::platform
