#pragma once
// A key watcher's own keyboard hook: a `keyboard-hook` thread that observes every key of the
// desktop and forwards it, without ever waiting, into the watcher's channel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "base/thread.h"
#include "input/key_event.h"
#include "platform/keyboard_hook.h"

namespace brimvale::input {

enum class KeyboardHookError {
    not_installed,       // the thread could not install the hook, or did not say so in time
    thread_not_started,  // the system refused to start the thread
};

std::string keyboard_hook_error_to_string(KeyboardHookError error);

struct KeyboardHookTimings {
    std::chrono::milliseconds report_limit{5000};  // how long the starter waits for the thread
    std::chrono::milliseconds wait{500};           // message wait while a renewal is due
    std::chrono::seconds refresh{300};             // a fresh hook this often: the system drops slow ones
};

// What every hook of the process shares; built once at set-up.
struct KeyboardHookEnv {
    std::shared_ptr<platform::KeyboardHookSystem> system;
    std::shared_ptr<DroppedKeyEventCount> dropped;
    std::shared_ptr<const MonotonicClock> clock;
    KeyboardHookTimings timings;
    // Requested once the program is asked to quit: a starter stops waiting for its thread at once.
    std::stop_token quit;
};

// Owned by one watcher. Stopping it, or dropping it, removes the hook and ends the thread.
class KeyboardHook {
public:
    struct Shared {
        std::atomic<std::uint32_t> thread_id{0};
        std::atomic<bool> stop{false};
        // The push-to-talk watcher holds the refresh off while it is mid-press.
        std::atomic<bool> refresh_allowed{true};
    };

    KeyboardHook() = default;
    KeyboardHook(std::shared_ptr<platform::KeyboardHookSystem> system, std::shared_ptr<Shared> shared,
                 NamedThread thread);
    KeyboardHook(KeyboardHook&&) noexcept = default;
    KeyboardHook& operator=(KeyboardHook&& other) noexcept;
    ~KeyboardHook();

    // Wakes the thread rather than waiting out its message wait, then joins it.
    void stop();
    void set_refresh_allowed(bool allowed);
    bool running() const { return m_thread.joinable(); }
    // For a watcher's own thread, which sets the refresh flag while the hook object stays with it.
    const std::shared_ptr<Shared>& shared() const { return m_shared; }

private:
    std::shared_ptr<platform::KeyboardHookSystem> m_system;
    std::shared_ptr<Shared> m_shared;
    NamedThread m_thread;
};

// Returns once the new thread has installed its hook, failed to, or let `report_limit` pass, or
// once a quit is asked (`env.quit`). So it waits: each watcher calls it on its own thread, never on
// a shared one, with a quit that is asked whenever the watcher is stopped.
Result<KeyboardHook, KeyboardHookError> spawn_keyboard_hook_thread(const KeyboardHookEnv& env, KeyEventSender sender);

inline void stop_keyboard_hook(KeyboardHook& hook) { hook.stop(); }

// The hook procedure's work for one record: what reaches `sender`, and the count when it cannot.
// Exposed so the message filter can be checked without a desktop.
void forward_key_record(int code, std::uint32_t message, const platform::KeyHookRecord* record,
                        const KeyEventSender* sender, DroppedKeyEventCount& dropped) noexcept;

}  // namespace brimvale::input
