#pragma once
// Small helpers of the Wayland clipboard tests: quoting for sh, a compositor's XWayland, and the
// clipboard watched as the recorder reads it.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/clipboard.h"
#include "support/process.h"

namespace brimvale::test {

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The XWayland server of a compositor, by the runtime folder in its environment: its pid (-1
// while none runs) and the ":N" on its command line.
struct XWayland {
    pid_t pid = -1;
    std::string display;
};
inline XWayland xwayland_of(const std::string& runtime_dir) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        if (!std::getline(comm, command) || command != "Xwayland") continue;
        const std::string env = brimvale::testing::read_proc_file(entry.path() / "environ").value_or("");
        if (env.find("XDG_RUNTIME_DIR=" + runtime_dir + '\0') == std::string::npos) continue;
        XWayland found{std::stoi(name), {}};
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        for (std::string arg; std::getline(cmdline, arg, '\0');) {
            if (arg.starts_with(':')) found.display = arg;
        }
        return found;
    }
    return {};
}


// How long the process has run, from its start in /proc.
inline std::chrono::milliseconds age_of(pid_t pid) {
    const std::string text = brimvale::testing::read_proc_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const auto end = text.rfind(')');
    if (end == std::string::npos) return {};
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    // The 22nd field, counted from the state (the third), is the start in clock ticks since boot.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    std::ifstream uptime("/proc/uptime");
    double up = 0;
    uptime >> up;
    const double started = std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return std::chrono::milliseconds(static_cast<long long>((up - started) * 1000));
}

// The clipboard as the recorder uses it, telling the test which texts it has read and which
// changes it saw marked secret, and when, so that a test knows a copy has been seen.
class ReadWatch final : public platform::ClipboardSystem {
public:
    explicit ReadWatch(std::shared_ptr<platform::ClipboardSystem> inner)
        : m_inner(std::move(inner)), m_exclude(m_inner->register_format("ExcludeClipboardContentFromMonitorProcessing")) {}

    // Waits until `n` changes have been seen marked secret.
    bool wait_secrets(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_secrets >= n; });
    }

    // How many changes have been seen marked secret so far.
    std::size_t secrets() const {
        std::lock_guard lock(m_mutex);
        return m_secrets;
    }

    // Waits until a read of the clipboard's text has returned `text`.
    bool wait_read(const std::string& text, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return std::ranges::find(m_texts, text) != m_texts.end(); });
    }
    // Every change and every text read so far, in order, for a failure's message.
    std::string story() {
        std::lock_guard lock(m_mutex);
        return m_story;
    }

    platform::ClipFormat register_format(std::string_view name) override { return m_inner->register_format(name); }
    bool open(platform::WindowId owner) override { return m_inner->open(owner); }
    bool close() override { return m_inner->close(); }
    bool empty() override { return m_inner->empty(); }
    bool is_format_available(platform::ClipFormat format) const override {
        const bool available = m_inner->is_format_available(format);
        if (available && format == m_exclude) {
            std::lock_guard lock(m_mutex);
            ++m_secrets;
            m_story += " secret";
            m_changed.notify_all();
        }
        return available;
    }
    std::optional<std::size_t> data_size(platform::ClipFormat format) override { return m_inner->data_size(format); }
    std::optional<std::vector<std::uint8_t>> lock_data(platform::ClipFormat format) override {
        auto block = m_inner->lock_data(format);
        if (format == platform::kFormatUnicodeText) {
            // The tests' texts are ASCII: each UTF-16 unit's low byte is the character.
            std::string text;
            for (std::size_t at = 0; block && at + 1 < block->size() && ((*block)[at] || (*block)[at + 1]); at += 2)
                text.push_back(static_cast<char>((*block)[at]));
            note(block ? " read \"" + text + "\"" : " no text", block ? &text : nullptr);
        }
        return block;
    }
    bool set_data(platform::ClipFormat format, std::span<const std::uint8_t> bytes) override {
        return m_inner->set_data(format, bytes);
    }
    std::uint32_t sequence_number() const override { return m_inner->sequence_number(); }
    platform::WindowId create_message_window(std::string_view name) override {
        return m_inner->create_message_window(name);
    }
    bool add_format_listener(platform::WindowId window) override { return m_inner->add_format_listener(window); }
    bool remove_format_listener(platform::WindowId window) override { return m_inner->remove_format_listener(window); }
    bool destroy_window(platform::WindowId window) override { return m_inner->destroy_window(window); }
    // Waits until the listener has handled `n` changes (it asks for its next message after each).
    bool wait_handled(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_handled >= n; });
    }
    platform::WindowMessage get_message(platform::WindowId window) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_in_change) ++m_handled;
            m_in_change = false;
            m_changed.notify_all();
        }
        const auto message = m_inner->get_message(window);
        if (message == platform::WindowMessage::clipboard_update) {
            std::lock_guard lock(m_mutex);
            m_in_change = true;
        }
        if (message == platform::WindowMessage::clipboard_update) note(" change", nullptr);
        return message;
    }
    bool post_close(platform::WindowId window) override { return m_inner->post_close(window); }
    void sleep_ms(int ms) override { m_inner->sleep_ms(ms); }

private:
    void note(const std::string& what, const std::string* text) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_since);
        std::lock_guard lock(m_mutex);
        m_story += " [" + std::to_string(ms.count()) + " ms]" + what;
        if (text) m_texts.push_back(*text);
        m_changed.notify_all();
    }

    std::shared_ptr<platform::ClipboardSystem> m_inner;
    const platform::ClipFormat m_exclude;
    const std::chrono::steady_clock::time_point m_since = std::chrono::steady_clock::now();
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_texts;
    mutable std::string m_story;
    mutable std::size_t m_secrets = 0;
    std::size_t m_handled = 0;
    bool m_in_change = false;
};

}  // namespace brimvale::test
