#include "platform/sim/sim_typing.h"

#include "base/text.h"

namespace brimvale::platform::sim {

std::int64_t SimTyping::foreground_window() {
    std::lock_guard lock(m_mutex);
    return m_foreground;
}

std::size_t SimTyping::send_input(std::span<const KeyRecord> records) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(records.size());
    if (m_foreground == 0) return records.size();  // into the desktop, where nothing shows
    auto& window = m_windows[m_foreground];
    if (window.blocked) return 0;
    window.batches.push_back(records.size());
    for (const auto& r : records) {
        const bool up = (r.flags & kKeyRecordUp) != 0;
        if (r.flags & kKeyRecordUnicode) {
            if (up) continue;
            const char16_t unit = r.scan;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                m_high = unit;
                continue;
            }
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (m_high) append_utf8(window.text, 0x10000 + ((char32_t(m_high) - 0xD800) << 10) + (unit - 0xDC00));
                m_high = 0;
                continue;
            }
            m_high = 0;
            append_utf8(window.text, unit);
            continue;
        }
        if (r.vk == 0x10) m_shift = !up;
        if (r.vk == 0x0D && !up) window.text += m_shift ? "\n" : "\r";
    }
    return records.size();
}

void SimTyping::set_foreground(std::int64_t window) {
    std::lock_guard lock(m_mutex);
    m_foreground = window;
    if (window != 0) m_windows[window];
}

void SimTyping::set_blocked(std::int64_t window, bool blocked) {
    std::lock_guard lock(m_mutex);
    m_windows[window].blocked = blocked;
}

std::map<std::int64_t, SimTypedWindow> SimTyping::windows() const {
    std::lock_guard lock(m_mutex);
    return m_windows;
}

std::vector<std::size_t> SimTyping::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

}  // namespace brimvale::platform::sim
