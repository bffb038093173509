// The keyboard hook on X11: each queue has its own display connection and, while a hook is
// installed, selects XInput2 raw key events on the root window. Raw events are a copy the server
// hands out to observers; nothing is grabbed, so every key still reaches the focused window.
#include "platform/keyboard_hook.h"
#include "platform/linux/x11_errors.h"
#include "platform/linux/x11_key_map.h"
#include "platform/linux/unique_fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

// Last: Xlib defines short macro names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace brimvale::platform {

namespace {

constexpr std::uint32_t vk_left_control = 0xA2, vk_right_control = 0xA3;
constexpr std::uint32_t vk_left_alt = 0xA4, vk_right_alt = 0xA5;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct Hook {
    KeyHookId id;
    KeyHookProc proc;
    void* context;
};

class X11Queue;

class X11KeyboardHookSystem final : public KeyboardHookSystem,
                                    public std::enable_shared_from_this<X11KeyboardHookSystem> {
public:
    std::unique_ptr<KeyHookQueue> open_queue() override;
    bool post(std::uint32_t thread_id, ThreadMessage message) override;

    void forget(std::uint32_t thread_id, const X11Queue* queue) {
        std::lock_guard lock(m_mutex);
        auto it = m_queues.find(thread_id);
        if (it != m_queues.end() && it->second == queue) m_queues.erase(it);
    }

private:
    std::mutex m_mutex;
    std::map<std::uint32_t, X11Queue*> m_queues;
};

class X11Queue final : public KeyHookQueue {
public:
    X11Queue(std::shared_ptr<X11KeyboardHookSystem> owner, std::uint32_t thread_id)
        : m_owner(std::move(owner)), m_thread_id(thread_id), m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    ~X11Queue() override {
        m_owner->forget(m_thread_id, this);
        // A lost connection is not closed: closing it would report the loss once more.
        if (m_lost) (void)m_display.release();
    }

    std::uint32_t thread_id() const override { return m_thread_id; }

    // From other threads, through the system.
    bool post(ThreadMessage message) {
        if (m_wake.get() < 0) return false;
        {
            std::lock_guard lock(m_messages_mutex);
            m_messages.push_back(message);
        }
        std::uint64_t one = 1;
        return ::write(m_wake.get(), &one, sizeof one) == sizeof one;
    }

    Result<KeyHookId, std::string> install_hook(KeyHookProc proc, void* context) override {
        if (m_wake.get() < 0) return fail(std::string("no wake-up descriptor"));
        if (!m_display) {
            auto connected = connect();
            if (!connected) return fail(connected.error());
        }
        if (m_lost) return fail(std::string("the X display connection was lost"));
        if (m_hooks.empty()) select_keys(true);
        KeyHookId id = m_next_id++;
        m_hooks.push_back({id, proc, context});
        return id;
    }

    bool remove_hook(KeyHookId id) override {
        for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it) {
            if (it->id != id) continue;
            m_hooks.erase(it);
            if (m_hooks.empty() && !m_lost) select_keys(false);
            return true;
        }
        return false;
    }

    void wait(std::chrono::milliseconds timeout) override {
        {
            std::lock_guard lock(m_messages_mutex);
            if (!m_messages.empty()) return;
        }
        bool has_display = m_display && !m_lost;
        // Events Xlib has already read off the socket would not wake poll().
        if (has_display && XPending(m_display.get()) > 0) return;
        pollfd fds[2] = {{m_wake.get(), POLLIN, 0}, {has_display ? ConnectionNumber(m_display.get()) : -1, POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(timeout.count()));
    }

    PumpResult pump() override {
        std::uint64_t count = 0;
        if (m_wake.get() >= 0) (void)::read(m_wake.get(), &count, sizeof count);
        std::deque<ThreadMessage> messages;
        {
            std::lock_guard lock(m_messages_mutex);
            messages.swap(m_messages);
        }
        for (auto message : messages)
            if (message == ThreadMessage::quit) return PumpResult::quit;
        while (m_display && !m_lost && XPending(m_display.get()) > 0) {
            XEvent event;
            XNextEvent(m_display.get(), &event);
            if (!m_lost) handle(event);
        }
        return PumpResult::more;
    }

private:
    Result<void, std::string> connect() {
        install_x11_error_handler();
        DisplayPtr display(XOpenDisplay(nullptr));
        if (!display) return fail(std::string("no X display"));
        int event = 0, error = 0;
        if (!XQueryExtension(display.get(), "XInputExtension", &m_xi_opcode, &event, &error))
            return fail(std::string("the X server has no XInput extension"));
        int major = 2, minor = 2;
        if (XIQueryVersion(display.get(), &major, &minor) != Success || major * 100 + minor < 201)
            return fail(std::string("the X server's XInput is older than 2.1"));
        // Xlib calls this only after the process-wide I/O error handler, whose default (and GDK's)
        // ends the process, as losing the server ends the island's window too. Should that handler
        // return, the queue is marked lost rather than used again.
        XSetIOErrorExitHandler(display.get(), &X11Queue::connection_lost, this);
        m_display = std::move(display);
        refresh_injecting_devices();
        return {};
    }

    static void connection_lost(Display*, void* self) { static_cast<X11Queue*>(self)->m_lost = true; }

    void select_keys(bool on) {
        unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {};
        unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) {
            XISetMask(raw, XI_RawKeyPress);
            XISetMask(raw, XI_RawKeyRelease);
            XISetMask(hierarchy, XI_HierarchyChanged);
        }
        // Master devices give one event per key, with the slave it came from as its source.
        XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw, raw}, {XIAllDevices, sizeof hierarchy, hierarchy}};
        XISelectEvents(m_display.get(), DefaultRootWindow(m_display.get()), masks, 2);
        // Once this returns the server delivers every later key to us.
        XSync(m_display.get(), False);
    }

    // Keys synthesised through XTest come from the server's XTEST slave devices.
    void refresh_injecting_devices() {
        m_injecting.clear();
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(m_display.get(), XIAllDevices, &count);
        if (!devices) return;
        for (int i = 0; i < count; ++i)
            if (devices[i].use != XIMasterKeyboard && devices[i].use != XIMasterPointer && devices[i].name &&
                std::strstr(devices[i].name, "XTEST"))
                m_injecting.insert(devices[i].deviceid);
        XIFreeDeviceInfo(devices);
    }

    void handle(XEvent& event) {
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_xi_opcode) return;
        if (!XGetEventData(m_display.get(), cookie)) return;
        if (cookie->evtype == XI_HierarchyChanged) {
            refresh_injecting_devices();
        } else if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            bool released = cookie->evtype == XI_RawKeyRelease;
            auto keycode = static_cast<KeyCode>(raw->detail);
            KeySym keysym = XkbKeycodeToKeysym(m_display.get(), keycode, 0, 0);
            KeyHookRecord record;
            record.vk = vk_from_keysym(static_cast<std::uint32_t>(keysym));
            record.scan = static_cast<std::uint32_t>(raw->detail);
            record.flags = m_injecting.contains(raw->sourceid) ? key_flag_injected : 0u;
            dispatch(record, released);
        }
        XFreeEventData(m_display.get(), cookie);
    }

    void dispatch(const KeyHookRecord& record, bool released) {
        bool alt = m_held.contains(vk_left_alt) || m_held.contains(vk_right_alt);
        bool ctrl = m_held.contains(vk_left_control) || m_held.contains(vk_right_control);
        std::uint32_t message = key_message_for(record.vk, released, alt, ctrl);
        if (released)
            m_held.erase(record.vk);
        else
            m_held.insert(record.vk);
        // Copied: a procedure may not change the list, but keep the walk safe regardless.
        auto hooks = m_hooks;
        for (const auto& hook : hooks) hook.proc(hook.context, 0, message, &record);
    }

    std::shared_ptr<X11KeyboardHookSystem> m_owner;
    std::uint32_t m_thread_id;
    UniqueFd m_wake;
    std::mutex m_messages_mutex;
    std::deque<ThreadMessage> m_messages;
    DisplayPtr m_display;
    bool m_lost = false;
    int m_xi_opcode = -1;
    std::set<int> m_injecting;
    std::set<std::uint32_t> m_held;
    std::vector<Hook> m_hooks;
    KeyHookId m_next_id = 1;
};

std::unique_ptr<KeyHookQueue> X11KeyboardHookSystem::open_queue() {
    auto id = static_cast<std::uint32_t>(::gettid());
    auto queue = std::make_unique<X11Queue>(shared_from_this(), id);
    std::lock_guard lock(m_mutex);
    m_queues[id] = queue.get();
    return queue;
}

bool X11KeyboardHookSystem::post(std::uint32_t thread_id, ThreadMessage message) {
    std::lock_guard lock(m_mutex);
    auto it = m_queues.find(thread_id);
    if (it == m_queues.end()) return false;
    return it->second->post(message);
}

}  // namespace

std::shared_ptr<KeyboardHookSystem> make_x11_keyboard_hook_system() {
    // Each queue's connection stays on its own thread, but other parts of the program use Xlib too.
    XInitThreads();
    return std::make_shared<X11KeyboardHookSystem>();
}

}  // namespace brimvale::platform
