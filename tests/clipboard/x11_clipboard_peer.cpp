// Another X client that owns CLIPBOARD with several targets at once, which xclip cannot:
//   x11_clipboard_peer secret TEXT   offers TEXT with the password managers' "secret" hint
//   x11_clipboard_peer stall TEXT    lists UTF8_STRING but never answers a request for it
//   x11_clipboard_peer slow TEXT     offers TEXT, each answer to TARGETS 0.6 s late
//   x11_clipboard_peer slow-secret TEXT  the same with the hint
//   x11_clipboard_peer held TEXT     offers TEXT; at the first request for TARGETS prints "asked",
//                                    and answers it only once another client has taken the
//                                    selection
//   x11_clipboard_peer held-secret TEXT  the same with the hint
//   x11_clipboard_peer plain TEXT    offers TEXT
//   x11_clipboard_peer served TEXT   offers TEXT, and prints "served" after each answer with it
//   x11_clipboard_peer unread-secret TEXT  lists the hint beside TEXT, but refuses to give its value
// Prints "owned" once it owns the selection; ends when another client takes it. With a third
// argument "focused" it first shows a window of its own and waits until that has the focus.
//   x11_clipboard_peer trickle -     reads CLIPBOARD's UTF8_STRING in INCR pieces, one piece every
//                                    2 s; prints "holding" once the owner has begun
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes one piece after another, slowly, until the transfer ends or the owner gives up on it.
int trickle(Display* d, Atom clipboard, Atom utf8) {
    const Atom incr = XInternAtom(d, "INCR", False);
    const Atom into = XInternAtom(d, "TRICKLE", False);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, w, PropertyChangeMask);
    XConvertSelection(d, clipboard, utf8, into, w, CurrentTime);
    XEvent e;
    do XNextEvent(d, &e);
    while (e.type != SelectionNotify);
    if (e.xselection.property == None) return 1;
    auto take = [&](Atom* type) {
        unsigned long items = 0, after = 0;
        int format = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d, w, into, 0, 1 << 20, True, AnyPropertyType, type, &format, &items, &after, &data);
        if (data) XFree(data);
        return items;
    };
    Atom type = None;
    take(&type);
    if (type != incr) return 1;
    std::printf("holding\n");
    std::fflush(stdout);
    while (true) {
        XNextEvent(d, &e);
        if (e.type != PropertyNotify || e.xproperty.atom != into || e.xproperty.state != PropertyNewValue) continue;
        ::sleep(2);
        if (take(&type) == 0) return 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    const std::string mode = argv[1];
    const bool focused = argc == 4 && std::string(argv[3]) == "focused";
    const std::string text = argv[2];
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    if (mode == "trickle") return trickle(d, clipboard, utf8);
    const Atom hint = XInternAtom(d, "x-kde-passwordManagerHint", False);
    const bool hinted = mode == "secret" || mode == "slow-secret" || mode == "held-secret" || mode == "unread-secret";
    const bool held = mode == "held" || mode == "held-secret";
    bool lost = false;
    const bool slow = mode == "slow" || mode == "slow-secret";
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, focused ? 300 : 1, focused ? 200 : 1, 0, 0, 0);
    if (focused) {
        XSelectInput(d, w, FocusChangeMask);
        XMapWindow(d, w);
        XEvent e;
        do XNextEvent(d, &e);
        while (e.type != FocusIn);
    }
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    if (XGetSelectionOwner(d, clipboard) != w) return 1;
    std::printf("owned\n");
    std::fflush(stdout);
    while (true) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionClear) break;
        if (e.type != SelectionRequest) continue;
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XSelectionEvent answer{};
        answer.type = SelectionNotify;
        answer.requestor = r.requestor;
        answer.selection = r.selection;
        answer.target = r.target;
        answer.time = r.time;
        answer.property = r.property;
        if (r.target == targets) {
            if (slow) ::usleep(600 * 1000);
            if (held) {
                std::printf("asked\n");
                std::fflush(stdout);
                XEvent clear;
                do XNextEvent(d, &clear);
                while (clear.type != SelectionClear);
                lost = true;
            }
            std::vector<Atom> list{targets, utf8};
            if (hinted) list.push_back(hint);
            XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        } else if (r.target == utf8 && mode == "stall") {
            continue;  // never answers
        } else if (r.target == utf8) {
            XChangeProperty(d, r.requestor, r.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
            if (mode == "served") {
                XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
                XFlush(d);
                std::printf("served\n");
                std::fflush(stdout);
                continue;
            }
        } else if (r.target == hint && hinted && mode != "unread-secret") {
            XChangeProperty(d, r.requestor, r.property, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>("secret"), 6);
        } else {
            answer.property = None;
        }
        XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
        XFlush(d);
        if (lost) break;
    }
    XCloseDisplay(d);
    return 0;
}
