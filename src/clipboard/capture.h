#pragma once
// The capture side of the history: a hidden listener window on its own thread reads each
// clipboard change and hands one capture over a 64-slot channel to the recorder thread, which
// records it and tells the page when the history changed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/channel.h"
#include "base/result.h"
#include "base/thread.h"
#include "clipboard/history.h"
#include "clipboard/recording.h"
#include "platform/clipboard.h"

namespace brimvale::shell {
class AppHandle;
}

namespace brimvale::clipboard {

inline constexpr std::string_view kListenerClass = "BrimvaleClipboardListener";
inline constexpr std::string_view kChangedEvent = "clipboard-changed";
inline constexpr std::size_t kClipChannelSlots = 64;
// How long the recorder goes on recording what is left once the quit stops it; the rest is dropped.
inline constexpr std::chrono::milliseconds kRecorderQuitDrain{2000};

inline constexpr std::size_t kMaxDropBlockBytes = 4'194'304;
inline constexpr std::size_t kMaxTextBlockBytes = 1'600'000;
inline constexpr std::size_t kMaxPngBlockBytes = 26'214'400;
inline constexpr std::size_t kMaxDibBlockBytes = 167'772'160;

// How the recorder reaches the page: an event name and its JSON payload; failures are ignored.
using ClipEventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// The point past which the recorder drops the captures still queued instead of recording them
// (none until the quit sets it).
struct RecorderDrain {
    std::atomic<std::chrono::steady_clock::rep> until{std::chrono::steady_clock::duration::max().count()};
    bool past() const { return std::chrono::steady_clock::now().time_since_epoch().count() >= until.load(); }
};

// Keeps the listener alive; dropping it closes the listener window and joins both threads (the
// recorder ends once it has recorded what the listener handed over).
class ClipboardRecorder {
public:
    ClipboardRecorder(std::shared_ptr<platform::ClipboardSystem> system,
                      std::shared_ptr<std::atomic<platform::WindowId>> window, NamedThread thread);
    ~ClipboardRecorder();
    ClipboardRecorder(const ClipboardRecorder&) = delete;
    ClipboardRecorder& operator=(const ClipboardRecorder&) = delete;

    platform::WindowId listener_window() const { return m_window->load(); }
    // Closes the listener, joins it, and waits until the recorder has recorded what was handed
    // over and ended; past `drain`, what is left is dropped (a store held by another process
    // must not hold the quit). For the exit path; the handle is inert afterwards.
    void stop(std::chrono::milliseconds drain = kRecorderQuitDrain);
    const std::shared_ptr<RecorderDrain>& drain() const { return m_drain; }
    // The recorder's thread, joined by stop and on destruction.
    void adopt_recorder(NamedThread recorder) { m_recorder = std::move(recorder); }

private:
    void close_listener();

    std::shared_ptr<platform::ClipboardSystem> m_system;
    std::shared_ptr<std::atomic<platform::WindowId>> m_window;
    NamedThread m_thread;
    NamedThread m_recorder;
    std::shared_ptr<RecorderDrain> m_drain = std::make_shared<RecorderDrain>();
};

// Starts both threads; nothing when either cannot start (never reports why).
std::shared_ptr<ClipboardRecorder> start_clipboard_capture(std::shared_ptr<platform::ClipboardSystem> system,
                                                           ClipEventSink events,
                                                           std::shared_ptr<const ClipboardHistory> history);
std::shared_ptr<ClipboardRecorder> start_clipboard_capture(std::shared_ptr<platform::ClipboardSystem> system,
                                                           const shell::AppHandle& app,
                                                           std::shared_ptr<const ClipboardHistory> history);

// The listener thread alone, feeding `sender`; waits up to `ready_wait` for its window.
Result<std::unique_ptr<ClipboardRecorder>, std::string> spawn_clipboard_listener(
    std::shared_ptr<platform::ClipboardSystem> system, Sender<ClipCapture> sender,
    std::chrono::milliseconds ready_wait = std::chrono::seconds(5));

// Reads the clipboard as one update message does: nothing for a skipped or empty change, and of a
// copy marked not to be monitored nothing but its mark.
std::optional<ClipCapture> read_clipboard_change(platform::ClipboardSystem& system, platform::WindowId owner);
// The same for the listener's run of updates: `seen` is the sequence number of the clipboard the
// last reading saw, and an update that finds it unchanged since is no new copy.
std::optional<ClipCapture> read_clipboard_change(platform::ClipboardSystem& system, platform::WindowId owner,
                                                 std::optional<std::uint32_t>& seen);

// The recorder thread's body: prunes once, then records each capture in order until the channel
// is closed and drained; those taken once `drain` is past are dropped, with a line on stderr.
void run_clipboard_recorder(Receiver<ClipCapture> receiver, const ClipEventSink& events,
                            const ClipboardHistory& history, std::shared_ptr<const RecorderDrain> drain = nullptr);

}  // namespace brimvale::clipboard
