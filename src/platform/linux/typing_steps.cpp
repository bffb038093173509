#include "platform/linux/typing_steps.h"

#include <algorithm>

namespace brimvale::platform {

std::vector<TypingStep> TypingSteps::read(std::span<const KeyRecord> records) {
    std::vector<TypingStep> out;
    for (const auto& record : records) {
        const bool up = (record.flags & kKeyRecordUp) != 0;
        if (record.flags & kKeyRecordUnicode) {
            if (up) continue;  // each character goes as a press and a release of its own
            const char16_t unit = record.scan;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                m_high = unit;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                if (m_high != 0)
                    out.push_back({TypingStep::Kind::character,
                                   0x10000 + ((static_cast<char32_t>(m_high) - 0xD800) << 10) + (unit - 0xDC00), 0, false});
                m_high = 0;
            } else {
                m_high = 0;
                out.push_back({TypingStep::Kind::character, unit, 0, false});
            }
        } else if (record.vk == 0x10 || record.vk == 0x0D) {
            out.push_back({TypingStep::Kind::key, 0, record.vk, up});
        }
    }
    return out;
}

std::u32string characters_of(std::span<const TypingStep> steps) {
    std::u32string out;
    for (const auto& step : steps)
        if (step.kind == TypingStep::Kind::character && out.find(step.c) == std::u32string::npos) out.push_back(step.c);
    return out;
}

}  // namespace brimvale::platform
