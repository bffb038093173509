#pragma once
// The desktop's low-level keyboard hook. A thread opens its own message queue, installs hooks on it
// and retrieves its messages; while it does, every key transition of the whole desktop reaches the
// hook procedures installed on that queue, on that thread. Hooks only observe: a key always goes on
// to the focused application whatever a procedure does.
#include <chrono>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace brimvale::platform {

// Key messages as the hook procedure sees them.
inline constexpr std::uint32_t key_message_down = 0x100;
inline constexpr std::uint32_t key_message_up = 0x101;
inline constexpr std::uint32_t key_message_sys_down = 0x104;  // with Alt held, or F10
inline constexpr std::uint32_t key_message_sys_up = 0x105;

// Not a key: keys went down or up with no message for them (the desktop lost them, and a later
// read of the keys found it). The record is null; a watcher reads the keys again.
inline constexpr std::uint32_t key_message_keys_changed = 0x8000;

// Flag bit of a record whose key was synthesised by software.
inline constexpr std::uint32_t key_flag_injected = 0x10;

// The message a transition arrives as: without Ctrl held, the system-key forms for Alt itself, for
// any key while Alt is held and for F10; the plain forms otherwise.
std::uint32_t key_message_for(std::uint32_t vk, bool released, bool alt_held, bool ctrl_held);

// What the hook procedure is handed for one key transition.
struct KeyHookRecord {
    std::uint32_t vk = 0;     // Windows virtual-key code
    std::uint32_t scan = 0;   // hardware code as the source reports it
    std::uint32_t flags = 0;  // key_flag_injected, …
};

// Called on the queue's own thread from inside `pump`, for every key transition while installed
// (and for `key_message_keys_changed`). `code` below zero means "not for you": pass on without
// looking. Must not block or allocate.
using KeyHookProc = void (*)(void* context, int code, std::uint32_t message, const KeyHookRecord* record) noexcept;

// Messages another thread can post to a queue's thread.
enum class ThreadMessage { null, quit };

enum class PumpResult { more, quit };

using KeyHookId = std::uint64_t;

// One thread's message queue. Belongs to the thread that opened it; only `KeyboardHookSystem::post`
// may touch it from elsewhere.
class KeyHookQueue {
public:
    virtual ~KeyHookQueue() = default;

    // Never 0 once the queue is open.
    virtual std::uint32_t thread_id() const = 0;

    // Installs a hook whose procedure is called with `context`. The text says why it failed.
    virtual Result<KeyHookId, std::string> install_hook(KeyHookProc proc, void* context) = 0;
    // False when no such hook is installed (or removing it failed).
    virtual bool remove_hook(KeyHookId id) = 0;

    // Waits until a message or a key is waiting (also one seen but not yet removed), or `timeout`.
    virtual void wait(std::chrono::milliseconds timeout) = 0;
    // Removes and handles every waiting message; the hook procedures run in here. Stops at once at
    // a quit message.
    virtual PumpResult pump() = 0;
};

// Where the session's keys come from.
enum class KeyPath {
    desktop,           // every key of the desktop (X11)
    shortcut_portal,   // the desktop's shortcut portal: only the three shortcuts, as their keys
    kernel_keyboards,  // the kernel's keyboard devices
    x11_windows_only,  // a Wayland session's X11 server: keys only while an X11 window has the focus
};

// The keys the three shortcuts stand for, for a source that reports whole shortcuts rather than
// keys: the talk key, and each chord's two modifier keys.
struct ShortcutKeys {
    std::uint32_t talk_vk = 0;
    std::array<std::uint32_t, 2> dictation_vks{};
    std::array<std::uint32_t, 2> region_vks{};
    bool operator==(const ShortcutKeys&) const = default;
};

// The reason in `portal_refusal` when the shortcut portal that had the keys went away.
inline constexpr const char* kShortcutPortalStopped = "the portal stopped";

// The facility: created once at set-up and shared by every hook thread.
class KeyboardHookSystem {
public:
    virtual ~KeyboardHookSystem() = default;

    virtual KeyPath key_path() const { return KeyPath::desktop; }
    // Why the keys come this way after the desktop's shortcut portal would not bind them (its
    // answer, e.g. "cancelled by the user"); empty when no portal said no.
    virtual std::string portal_refusal() const { return {}; }
    // Set-up hands over how to read the live shortcut choice; only a source of whole shortcuts
    // reads it (when it binds them, and at each activation).
    virtual void watch_shortcuts(std::function<ShortcutKeys()> read) { (void)read; }
    // Called on any thread after `key_path` or `portal_refusal` changed; set once, at set-up.
    virtual void on_path_changed(std::function<void()> changed) { (void)changed; }

    // Opens the calling thread's queue; the queue is closed when the returned object goes.
    virtual std::unique_ptr<KeyHookQueue> open_queue() = 0;
    // Posts to the queue of a thread by its id; false when it could not be posted.
    virtual bool post(std::uint32_t thread_id, ThreadMessage message) = 0;
};

}  // namespace brimvale::platform
