#pragma once
// The typer's key records read back as what they type: characters (from Unicode records, a
// surrogate pair joined across calls) and the few plain keys it sends (Shift, Return).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/synthetic_input.h"

namespace brimvale::platform {

struct TypingStep {
    enum class Kind { character, key } kind = Kind::character;
    char32_t c = 0;        // a character, pressed and released
    std::uint32_t vk = 0;  // a key: 0x10 Shift or 0x0D Return
    bool up = false;
    bool operator==(const TypingStep&) const = default;
};

class TypingSteps {
public:
    // The neutral key and any other plain key but Shift and Return type nothing; a lone surrogate
    // is dropped.
    std::vector<TypingStep> read(std::span<const KeyRecord> records);
    // The text is complete: a high surrogate left waiting is dropped.
    void reset() { m_high = 0; }

private:
    char16_t m_high = 0;
};

// The distinct characters of the steps, in first-seen order.
std::u32string characters_of(std::span<const TypingStep> steps);

}  // namespace brimvale::platform

namespace brimvale::platform {

// One way of a Wayland session to type into the window in front.
class StepTyper {
public:
    virtual ~StepTyper() = default;
    // False when not every step could be typed (the rest is not).
    virtual bool type(std::span<const TypingStep> steps) = 0;
    // Whether every step of a whole text would arrive as itself; asked before any of it is typed.
    virtual bool can_type(std::span<const TypingStep> steps) {
        (void)steps;
        return true;
    }
    // Why the last text was refused, where the user should know once; empty when nothing.
    virtual std::string note() const { return {}; }
};

}  // namespace brimvale::platform
