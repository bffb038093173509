#include "platform/sim/sim_clipboard.h"

#include <algorithm>
#include <thread>

#include "base/big_buffer.h"
#include "base/text.h"

namespace brimvale::platform::sim {

namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_utf16(std::vector<std::uint8_t>& out, std::u16string_view units) {
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

}  // namespace

SimClipboard::SimClipboard(Options options) : m_options(options) {}
SimClipboard::~SimClipboard() = default;

ClipFormat SimClipboard::register_locked(std::string_view name) {
    if (name.empty()) return 0;
    const std::string key = lower_ascii(name);
    if (auto it = m_names.find(key); it != m_names.end()) return it->second;
    const ClipFormat id = m_next_format++;
    m_names.emplace(key, id);
    m_name_of.emplace(id, std::string(name));
    return id;
}

ClipFormat SimClipboard::register_format(std::string_view name) {
    std::lock_guard lock(m_mutex);
    return register_locked(name);
}

bool SimClipboard::open(WindowId) {
    std::lock_guard lock(m_mutex);
    ++m_open_attempts;
    if (m_held_by_app) {
        if (m_hold_attempts && --*m_hold_attempts <= 0) {
            m_held_by_app = false;
            m_hold_attempts.reset();
        }
        return false;
    }
    if (m_holder != Holder::none) return false;
    m_holder = Holder::program;
    m_dirty = false;
    return true;
}

void SimClipboard::post_updates_locked() { m_updates += m_windows.post_updates(); }

bool SimClipboard::close() {
    std::lock_guard lock(m_mutex);
    if (m_holder == Holder::none) return false;
    m_holder = Holder::none;
    if (m_dirty) post_updates_locked();
    m_dirty = false;
    m_changed.notify_all();
    return !m_fail_close;
}

void SimClipboard::fail_close(bool failing) {
    std::lock_guard lock(m_mutex);
    m_fail_close = failing;
}

bool SimClipboard::empty() {
    std::lock_guard lock(m_mutex);
    if (m_holder == Holder::none) return false;
    m_blocks.clear();
    ++m_sequence;
    m_dirty = true;
    return true;
}

bool SimClipboard::is_format_available(ClipFormat format) const {
    std::lock_guard lock(m_mutex);
    if (m_blocks.contains(format)) return true;
    // The system offers CF_DIB for a picture placed only as CF_DIBV5.
    return format == kFormatDib && m_blocks.contains(kFormatDibV5);
}

std::optional<std::size_t> SimClipboard::data_size(ClipFormat format) {
    std::lock_guard lock(m_mutex);
    if (m_holder != Holder::program) return std::nullopt;
    auto it = m_blocks.find(format);
    if (it == m_blocks.end() && format == kFormatDib) it = m_blocks.find(kFormatDibV5);
    if (it == m_blocks.end()) return std::nullopt;
    return it->second.bytes.size();
}

std::optional<std::vector<std::uint8_t>> SimClipboard::lock_data(ClipFormat format) {
    std::chrono::milliseconds delay{0};
    std::optional<std::vector<std::uint8_t>> out;
    {
        std::lock_guard lock(m_mutex);
        if (m_holder != Holder::program) return std::nullopt;
        auto it = m_blocks.find(format);
        if (it == m_blocks.end() && format == kFormatDib) it = m_blocks.find(kFormatDibV5);
        if (it == m_blocks.end() || it->second.lock_fails) return std::nullopt;
        out = big_copy(it->second.bytes);
        delay = m_read_delay;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return out;
}

bool SimClipboard::set_data(ClipFormat format, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    if (m_holder != Holder::program || format == 0) return false;
    m_blocks[format] = Block{{bytes.begin(), bytes.end()}, false};
    ++m_sequence;
    m_dirty = true;
    return true;
}

std::uint32_t SimClipboard::sequence_number() const {
    std::lock_guard lock(m_mutex);
    return m_sequence;
}

WindowId SimClipboard::create_message_window(std::string_view class_name) {
    if (windows_failing()) return 0;
    return m_windows.create(class_name);
}

bool SimClipboard::add_format_listener(WindowId window) {
    if (windows_failing()) return false;
    return m_windows.add_listener(window);
}

bool SimClipboard::remove_format_listener(WindowId window) { return m_windows.remove_listener(window); }
bool SimClipboard::destroy_window(WindowId window) { return m_windows.destroy(window); }
WindowMessage SimClipboard::get_message(WindowId window) { return m_windows.get_message(window); }
bool SimClipboard::post_close(WindowId window) { return m_windows.post_close(window); }

bool SimClipboard::windows_failing() const {
    std::lock_guard lock(m_mutex);
    return m_fail_windows;
}

void SimClipboard::sleep_ms(int ms) {
    {
        std::lock_guard lock(m_mutex);
        m_slept_ms += ms;
    }
    if (m_options.real_sleep) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool SimClipboard::copy_as_app(const std::vector<SimFormat>& formats) {
    std::unique_lock lock(m_mutex);
    // Like a real application, wait a moment for the program to close the clipboard.
    m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_holder == Holder::none; });
    if (m_held_by_app || m_holder != Holder::none) return false;
    m_blocks.clear();
    ++m_sequence;
    for (const auto& f : formats) {
        const ClipFormat id = f.id != 0 ? f.id : register_locked(f.name);
        if (id == 0) continue;
        m_blocks[id] = Block{f.bytes, f.lock_fails};
        ++m_sequence;
    }
    post_updates_locked();
    return true;
}

void SimClipboard::hold_open(bool held, std::optional<int> attempts) {
    std::lock_guard lock(m_mutex);
    m_held_by_app = held;
    m_hold_attempts = held ? attempts : std::nullopt;
    m_changed.notify_all();
}

void SimClipboard::set_read_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_read_delay = delay;
}

void SimClipboard::fail_windows(bool failing) {
    std::lock_guard lock(m_mutex);
    m_fail_windows = failing;
}

std::vector<SimClipboard::Placed> SimClipboard::contents() const {
    std::lock_guard lock(m_mutex);
    std::vector<Placed> out;
    for (const auto& [id, block] : m_blocks) {
        auto name = m_name_of.find(id);
        out.push_back({id, name == m_name_of.end() ? std::string() : name->second, block.bytes});
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> SimClipboard::peek(ClipFormat format) const {
    std::lock_guard lock(m_mutex);
    auto it = m_blocks.find(format);
    if (it == m_blocks.end()) return std::nullopt;
    return it->second.bytes;
}

std::optional<std::string> SimClipboard::format_name(ClipFormat format) const {
    std::lock_guard lock(m_mutex);
    auto it = m_name_of.find(format);
    if (it == m_name_of.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> SimClipboard::listeners() const { return m_windows.listeners(); }

int SimClipboard::open_attempts() const {
    std::lock_guard lock(m_mutex);
    return m_open_attempts;
}

int SimClipboard::slept_ms() const {
    std::lock_guard lock(m_mutex);
    return m_slept_ms;
}

int SimClipboard::updates_posted() const {
    std::lock_guard lock(m_mutex);
    return m_updates;
}

bool SimClipboard::is_open() const {
    std::lock_guard lock(m_mutex);
    return m_holder != Holder::none;
}

bool SimClipboard::wait_idle(std::chrono::milliseconds timeout) const { return m_windows.wait_idle(timeout); }

std::vector<std::uint8_t> unicode_text_block(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    put_utf16(out, utf8_to_utf16(utf8));
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> drop_files_block(const std::vector<std::string>& paths, bool wide) {
    std::vector<std::uint8_t> out;
    put_u32(out, 20);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, wide ? 1 : 0);
    for (const auto& path : paths) {
        if (wide) {
            put_utf16(out, utf8_to_utf16(path));
            out.push_back(0);
            out.push_back(0);
        } else {
            out.insert(out.end(), path.begin(), path.end());
            out.push_back(0);
        }
    }
    out.push_back(0);
    if (wide) out.push_back(0);
    return out;
}

std::vector<std::uint8_t> u32_block(std::uint32_t value) {
    std::vector<std::uint8_t> out;
    put_u32(out, value);
    return out;
}

}  // namespace brimvale::platform::sim
