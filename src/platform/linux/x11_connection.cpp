#include "platform/linux/x11_connection.h"

#include "platform/linux/x11_errors.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace brimvale::platform {

std::unique_ptr<X11Connection> X11Connection::open() {
    install_x11_error_handler();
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
