#pragma once
// The simulated Windows clipboard: formats by id and registered name, the sequence number, one
// opener at a time, update messages to listening message-only windows, and the copies other
// applications make (with blocks that fail to lock, reads that stall, a clipboard held open).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"
#include "platform/clipboard_windows.h"

namespace brimvale::platform::sim {

// One format as another application places it.
struct SimFormat {
    ClipFormat id = 0;                 // a standard id, or 0 with `name`
    std::string name;                  // registered by name when `id` is 0
    std::vector<std::uint8_t> bytes;
    bool lock_fails = false;           // the block exists but cannot be locked
};

// Names of the formats this clipboard knows by heart.
inline constexpr std::string_view kExcludeFromMonitor = "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view kCanIncludeInHistory = "CanIncludeInClipboardHistory";
inline constexpr std::string_view kViewerIgnore = "Clipboard Viewer Ignore";

class SimClipboard final : public ClipboardSystem {
public:
    struct Options {
        bool real_sleep = false;  // the retry pause really sleeps (the harness); tests only count it
    };
    SimClipboard() : SimClipboard(Options{}) {}
    explicit SimClipboard(Options options);
    ~SimClipboard() override;

    ClipFormat register_format(std::string_view name) override;
    bool open(WindowId owner) override;
    bool close() override;
    bool empty() override;
    bool is_format_available(ClipFormat format) const override;
    std::optional<std::size_t> data_size(ClipFormat format) override;
    std::optional<std::vector<std::uint8_t>> lock_data(ClipFormat format) override;
    bool set_data(ClipFormat format, std::span<const std::uint8_t> bytes) override;
    std::uint32_t sequence_number() const override;

    WindowId create_message_window(std::string_view class_name) override;
    bool add_format_listener(WindowId window) override;
    bool remove_format_listener(WindowId window) override;
    bool destroy_window(WindowId window) override;
    WindowMessage get_message(WindowId window) override;
    bool post_close(WindowId window) override;
    void sleep_ms(int ms) override;

    // ---- another application ----

    // Opens, empties, places every format and closes, as one copy. Waits up to 2 s for the
    // program to close the clipboard; false when it stays open or `hold_open` holds it.
    bool copy_as_app(const std::vector<SimFormat>& formats);
    // Another application keeps the clipboard open until released; with `attempts`, it lets go
    // after that many refused opens.
    void hold_open(bool held, std::optional<int> attempts = std::nullopt);
    // Each locked block takes this long to copy (a slow source); real time.
    void set_read_delay(std::chrono::milliseconds delay);
    // Window creation or listener registration fails from now on.
    void fail_windows(bool failing);
    // Closing reports failure from now on (the clipboard is still closed), as when the written
    // data cannot be handed over.
    void fail_close(bool failing);

    // ---- reading back ----

    struct Placed {
        ClipFormat id;
        std::string name;  // registered name, or empty for a standard id
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Placed> contents() const;
    std::optional<std::vector<std::uint8_t>> peek(ClipFormat format) const;
    std::optional<std::string> format_name(ClipFormat format) const;
    // Class names of the windows that listen for updates now.
    std::vector<std::string> listeners() const;
    int open_attempts() const;
    int slept_ms() const;
    // Update messages posted so far (one per changed close, per listener).
    int updates_posted() const;
    bool is_open() const;
    // Blocks until every listener queue is empty and no window is handling a message (or until
    // `timeout`): lets a test wait until the listener has read every change it was sent.
    bool wait_idle(std::chrono::milliseconds timeout) const;

private:
    struct Block {
        std::vector<std::uint8_t> bytes;
        bool lock_fails = false;
    };
    ClipFormat register_locked(std::string_view name);
    void post_updates_locked();
    bool windows_failing() const;

    Options m_options;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, ClipFormat> m_names;  // lower-cased name -> id
    std::map<ClipFormat, std::string> m_name_of;
    ClipFormat m_next_format = 0xC000;
    std::map<ClipFormat, Block> m_blocks;
    std::uint32_t m_sequence = 1;
    enum class Holder { none, program, app };
    Holder m_holder = Holder::none;
    bool m_dirty = false;
    bool m_held_by_app = false;
    std::optional<int> m_hold_attempts;
    int m_open_attempts = 0;
    int m_slept_ms = 0;
    int m_updates = 0;
    std::chrono::milliseconds m_read_delay{0};
    bool m_fail_windows = false;
    bool m_fail_close = false;
    ClipboardWindows m_windows;
};

// Blocks as other applications write them.
std::vector<std::uint8_t> unicode_text_block(std::string_view utf8);
// A DROPFILES block of UTF-16 names (or 8-bit names with `wide` false).
std::vector<std::uint8_t> drop_files_block(const std::vector<std::string>& paths, bool wide = true);
std::vector<std::uint8_t> u32_block(std::uint32_t value);

}  // namespace brimvale::platform::sim
