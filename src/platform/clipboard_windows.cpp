#include "platform/clipboard_windows.h"

#include <algorithm>

namespace brimvale::platform {

WindowId ClipboardWindows::create(std::string_view class_name) {
    std::lock_guard lock(m_mutex);
    const WindowId id = m_next;
    m_next += 0x10;
    m_windows.emplace(id, Window{std::string(class_name), {}, false, false, false});
    return id;
}

bool ClipboardWindows::add_listener(WindowId window) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(window);
    if (it == m_windows.end() || it->second.destroyed) return false;
    it->second.listening = true;
    return true;
}

bool ClipboardWindows::remove_listener(WindowId window) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(window);
    if (it == m_windows.end() || !it->second.listening) return false;
    it->second.listening = false;
    return true;
}

bool ClipboardWindows::destroy(WindowId window) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(window);
    if (it == m_windows.end() || it->second.destroyed) return false;
    it->second.destroyed = true;
    it->second.listening = false;
    it->second.queue.push_back(WindowMessage::quit);
    m_changed.notify_all();
    return true;
}

WindowMessage ClipboardWindows::get_message(WindowId window) {
    std::unique_lock lock(m_mutex);
    auto it = m_windows.find(window);
    if (it == m_windows.end()) return WindowMessage::quit;
    it->second.busy = false;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !it->second.queue.empty(); });
    const WindowMessage message = it->second.queue.front();
    it->second.queue.pop_front();
    if (message == WindowMessage::quit) {
        m_windows.erase(it);
        m_changed.notify_all();
    } else {
        it->second.busy = true;
    }
    return message;
}

bool ClipboardWindows::post_close(WindowId window) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(window);
    if (it == m_windows.end() || it->second.destroyed) return false;
    it->second.queue.push_back(WindowMessage::close);
    m_changed.notify_all();
    return true;
}

int ClipboardWindows::post_updates() {
    std::lock_guard lock(m_mutex);
    int posted = 0;
    for (auto& [id, window] : m_windows) {
        if (!window.listening || window.destroyed) continue;
        window.queue.push_back(WindowMessage::clipboard_update);
        ++posted;
    }
    m_changed.notify_all();
    return posted;
}

std::vector<std::string> ClipboardWindows::listeners() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [id, window] : m_windows)
        if (window.listening) out.push_back(window.class_name);
    return out;
}

bool ClipboardWindows::wait_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return std::all_of(m_windows.begin(), m_windows.end(),
                           [](const auto& entry) { return entry.second.queue.empty() && !entry.second.busy; });
    });
}

}  // namespace brimvale::platform
