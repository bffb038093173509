#include "voice/keyboard_typer.h"

#include <array>
#include <span>
#include <thread>

#include "base/text.h"

namespace brimvale::voice {

namespace {

using platform::KeyRecord;
using platform::kKeyRecordUnicode;
using platform::kKeyRecordUp;

constexpr std::array<std::uint32_t, 11> kModifierKeys{0x10, 0x11, 0x12, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x5B, 0x5C};

bool dropped(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void add_unit(std::vector<KeyRecord>& out, char16_t unit) {
    out.push_back({0, unit, kKeyRecordUnicode});
    out.push_back({0, unit, kKeyRecordUnicode | kKeyRecordUp});
}

}  // namespace

std::vector<KeyRecord> key_records_for_text(std::string_view text) {
    std::vector<KeyRecord> out;
    out.reserve(text.size() * 2);
    for_each_scalar(text, [&](char32_t c, std::size_t, std::size_t) {
        if (c == U'\n') {
            out.push_back({0x10, 0, 0});
            out.push_back({0x0D, 0, 0});
            out.push_back({0x0D, 0, kKeyRecordUp});
            out.push_back({0x10, 0, kKeyRecordUp});
        } else if (c == U'\t' || !dropped(c)) {
            if (c > 0xFFFF) {
                const char32_t v = c - 0x10000;
                add_unit(out, static_cast<char16_t>(0xD800 + (v >> 10)));
                add_unit(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
            } else {
                add_unit(out, static_cast<char16_t>(c));
            }
        }
        return true;
    });
    return out;
}

KeyboardTyper::KeyboardTyper(std::shared_ptr<platform::SyntheticInput> input,
                             std::shared_ptr<platform::KeyStateReader> keys)
    : m_input(std::move(input)), m_keys(std::move(keys)) {}

std::int64_t KeyboardTyper::foreground_window() { return m_input->foreground_window(); }

bool KeyboardTyper::identifies(std::int64_t window) const { return m_input->identifies(window); }

bool KeyboardTyper::modifiers_held() {
    for (auto vk : kModifierKeys)
        if (m_keys->is_key_down(vk)) return true;
    return false;
}

bool KeyboardTyper::type_text_unicode(std::string_view text) {
    const auto records = key_records_for_text(text);
    if (!records.empty() && !m_input->can_type(records)) return true;
    std::span<const KeyRecord> rest(records);
    bool blocked = false;
    while (!rest.empty() && !blocked) {
        const auto batch = rest.first(std::min(rest.size(), kTypingBatch));
        blocked = m_input->send_input(batch) < batch.size();
        rest = rest.subspan(batch.size());
    }
    if (!records.empty()) m_input->end_text();
    return blocked;
}

void KeyboardTyper::neutral_key() {
    const std::array<KeyRecord, 2> records{{{0xE8, 0, 0}, {0xE8, 0, kKeyRecordUp}}};
    (void)m_input->send_input(records);
}

std::optional<std::string> deliver_dictation(DictationDelivery job, const DictationLogLine& log,
                                             const DeliveryTiming& timing) {
    auto write = [&](std::string_view line) {
        if (log) log(line);
    };
    const MonoTime start = timing.clock->now();
    while (job.typer->modifiers_held()) {
        if (timing.clock->now() - start > std::chrono::seconds(2)) {
            write("deliver: modifier keys still held");
            return kModifiersHeldText;
        }
        if (timing.sleep) {
            timing.sleep(std::chrono::milliseconds(30));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    const std::int64_t foreground = job.typer->foreground_window();
    write("deliver: foreground=" + std::to_string(foreground) + " target=" + std::to_string(job.target));
    // Text typed without knowing it reaches the same window could land anywhere, or nowhere.
    if (foreground != job.target || !job.typer->identifies(foreground)) return kWindowSwitchedText;
    const bool blocked = job.typer->type_text_unicode(job.text);
    write(std::string("deliver: typing result ok=") + (blocked ? "false" : "true"));
    if (blocked) return kTypingBlockedText;
    return std::nullopt;
}

}  // namespace brimvale::voice
