#pragma once
// The simulated desktop's windows as typing sees them: which one is in front, what each received
// and in which batches, and windows that refuse synthetic input (a program running elevated).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/synthetic_input.h"

namespace brimvale::platform::sim {

struct SimTypedWindow {
    std::string text;                  // what arrived, line breaks as "\n"
    std::vector<std::size_t> batches;  // records per input call that reached it
    bool blocked = false;
};

class SimTyping final : public SyntheticInput {
public:
    std::int64_t foreground_window() override;
    // Shift + Return arrives as a line break; Unicode units are put together into characters. A
    // blocked window takes none of the records.
    std::size_t send_input(std::span<const KeyRecord> records) override;

    // 0 puts nothing in front.
    void set_foreground(std::int64_t window);
    void set_blocked(std::int64_t window, bool blocked);
    std::map<std::int64_t, SimTypedWindow> windows() const;
    // Every input call, in order, with its record count (the neutral key included).
    std::vector<std::size_t> calls() const;

private:
    mutable std::mutex m_mutex;
    std::int64_t m_foreground = 0;
    std::map<std::int64_t, SimTypedWindow> m_windows;
    std::vector<std::size_t> m_calls;
    bool m_shift = false;
    char16_t m_high = 0;  // a high surrogate waiting for its low half
};

}  // namespace brimvale::platform::sim
