#pragma once
// The one screen-region selection that can be running or waiting: started from the page, the tray
// or the chord, run on a short-lived "region-capture" thread, kept for 120 seconds once captured and
// handed to the next spoken question exactly once. Every change goes to the page as "region-state",
// a ready picture first as "assistant-notice". Events leave after the lock is released.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "base/result.h"
#include "base/thread.h"
#include "region/region_types.h"

namespace brimvale::region {

using RegionOutcome = std::variant<RegionCapture, RegionError>;

// Runs the overlay and the capture on the calling thread. Ends with RegionError::cancelled when it
// finds `cancel` set; calls `on_capturing` once, after the overlay closed and before the capture.
class RegionSelector {
public:
    virtual ~RegionSelector() = default;
    virtual RegionOutcome select_and_capture(const std::atomic<bool>& cancel, const std::function<void()>& on_capturing) = 0;
};

inline constexpr std::chrono::seconds kCaptureKeptFor{120};

// Whether the talk key is watched at all, and whether it is heard whatever app is in front.
struct TalkKeyReach {
    bool enabled = true;
    bool everywhere = true;
};

struct RegionServiceParts {
    std::shared_ptr<RegionSelector> selector;
    std::function<void(const RegionState&)> emit_state;
    std::function<void(std::string_view)> emit_notice;
    // The push-to-talk key's index in input::talk_keys, read when a text naming it is made.
    std::function<std::uint8_t()> talk_key;
    // What that key can do now, read with it; it works everywhere when empty.
    std::function<TalkKeyReach()> talk_reach;
    std::shared_ptr<const MonotonicClock> clock;
    // Starts the body on a thread of its own; false when it cannot. Empty: a "region-capture"
    // thread the service keeps and joins at its next start and at shutdown.
    std::function<bool(std::function<void()> body)> start_thread;
};

class RegionService : public std::enable_shared_from_this<RegionService> {
public:
    static std::shared_ptr<RegionService> create(RegionServiceParts parts);
    ~RegionService();

    Result<std::uint64_t, RegionError> region_start();
    void region_cancel();
    RegionState region_status();
    Result<ScreenBytes, RegionError> region_preview(std::uint64_t id);
    std::optional<std::uint64_t> region_capture_ready();
    Result<RegionHandover, RegionError> take_region_capture(std::uint64_t id);
    void expire_region_capture();
    void mark_region_shortcut_unavailable();
    // A selection runs or a picture waits: what a long pause cancels and the expiry drops.
    bool has_pending();
    // Runs `wake` after every change of the state, on the thread that made it: for the one watcher
    // that sleeps while nothing is pending. A later call replaces it.
    void watch_changes(std::function<void()> wake);
    void mark_region_capturing(std::uint64_t id);
    void finish_region_capture(std::uint64_t id, RegionOutcome outcome);

    // "Hold {talk key} and ask about it" where the key works now, else what to do first.
    std::string ready_text() const;
    // At exit: cancels and waits for a capture thread of the service's own.
    void shutdown();

private:
    explicit RegionService(RegionServiceParts parts);
    void emit(const RegionState& state);
    RegionState snapshot_locked() const;
    void drop_capture_locked();

    RegionServiceParts m_parts;
    std::atomic<std::uint64_t> m_next_id{0};
    mutable std::mutex m_mutex;
    std::optional<std::uint64_t> m_id;
    std::string m_message;
    std::optional<RegionRect> m_rect;
    RegionPhase m_phase = RegionPhase::idle;
    std::optional<RegionCapture> m_capture;
    MonoTime m_stored_at{};
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    std::mutex m_watch_mutex;
    std::function<void()> m_watch;
    std::mutex m_thread_mutex;
    NamedThread m_thread;
};

// "data:image/jpeg;base64,…" of a preview; the copy is wiped afterwards.
std::string preview_data_url(ScreenBytes jpeg);

}  // namespace brimvale::region
