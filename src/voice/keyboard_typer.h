#pragma once
// Typing a dictation's text into the window that had the focus when it began: Unicode key records
// sent in batches, refused while modifiers are held or once another window is in front.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/key_state.h"
#include "platform/synthetic_input.h"

namespace brimvale::voice {

inline constexpr std::size_t kTypingBatch = 200;
inline constexpr const char* kModifiersHeldText = "Dictation not typed: release Ctrl, Win, Alt and Shift first.";
inline constexpr const char* kWindowSwitchedText = "Dictation not typed: you switched to another window.";
inline constexpr const char* kTypingBlockedText =
    "Windows blocked typing into that window. It may be running as administrator.";

// A line break is Shift + Return; carriage returns and other control characters are dropped; every
// other character is its UTF-16 units, each pressed and released as a Unicode record.
std::vector<platform::KeyRecord> key_records_for_text(std::string_view text);

class KeyboardTyper {
public:
    KeyboardTyper(std::shared_ptr<platform::SyntheticInput> input, std::shared_ptr<platform::KeyStateReader> keys);

    std::int64_t foreground_window();
    // Whether that window is known for sure to be one window (not "whichever is in front").
    bool identifies(std::int64_t window) const;
    // Any Shift, Ctrl, Alt or Windows key down now.
    bool modifiers_held();
    // True when the system did not take every record (the rest is not sent).
    bool type_text_unicode(std::string_view text);
    // A press and release of a key code with no meaning, sent before the window in front is read.
    void neutral_key();

private:
    std::shared_ptr<platform::SyntheticInput> m_input;
    std::shared_ptr<platform::KeyStateReader> m_keys;
};

struct DictationDelivery {
    std::string text;
    std::shared_ptr<KeyboardTyper> typer;
    std::int64_t target = 0;
};

// How deliveries wait for the modifiers: the clock they measure on and the pause between checks.
struct DeliveryTiming {
    std::shared_ptr<const MonotonicClock> clock = std::make_shared<SystemMonotonicClock>();
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: a real sleep
};

using DictationLogLine = std::function<void(std::string_view line)>;

// None when typed; otherwise the refusal text for the user. May wait about 2 s for the modifiers.
std::optional<std::string> deliver_dictation(DictationDelivery job, const DictationLogLine& log,
                                             const DeliveryTiming& timing = {});

}  // namespace brimvale::voice
