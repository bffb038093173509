#pragma once
// The message-only windows of a Windows-shaped clipboard facility: each with its own queue of
// messages, listening for clipboard updates or not. Every clipboard facility keeps its windows here.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"

namespace brimvale::platform {

class ClipboardWindows {
public:
    WindowId create(std::string_view class_name);
    bool add_listener(WindowId window);
    bool remove_listener(WindowId window);
    // Its queue ends with a quit, and it listens no more.
    bool destroy(WindowId window);
    // Waits for the window's next message; quit once it is gone.
    WindowMessage get_message(WindowId window);
    bool post_close(WindowId window);
    // An update to each listening window; how many were posted.
    int post_updates();

    // Class names of the windows that listen now.
    std::vector<std::string> listeners() const;
    // Until every queue is empty and no window is handling a message, or `timeout` passes.
    bool wait_idle(std::chrono::milliseconds timeout) const;

private:
    struct Window {
        std::string class_name;
        std::deque<WindowMessage> queue;
        bool listening = false;
        bool destroyed = false;
        bool busy = false;  // took a message and has not asked for the next yet
    };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<WindowId, Window> m_windows;
    WindowId m_next = 0x10010;
};

}  // namespace brimvale::platform
