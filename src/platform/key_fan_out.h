#pragma once
// One key source, many hooks: a source's single reader thread publishes each key transition once,
// and every hook queue and key-state reader built on the same fan-out sees it. Every key source of
// the desktop host publishes here: the X11 server's raw keys, the shortcut portal, the kernel's
// keyboards.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/key_state.h"
#include "platform/keyboard_hook.h"

namespace brimvale::platform {

struct KeyTransition {
    std::uint32_t vk = 0;
    // Names the physical key within its source (one per device key, or per shortcut key): a second
    // press of a key that is still down is an auto-repeat, and two keys with one code are two keys.
    std::uint32_t key = 0;
    bool released = false;
    bool injected = false;
};

class KeyFanOut {
public:
    // Called on the publishing thread; must not block (a hook queue only copies the record).
    class Subscriber {
    public:
        virtual ~Subscriber() = default;
        virtual void deliver(std::uint32_t message, const KeyHookRecord& record) noexcept = 0;
        // The held keys changed with no transition published (see `resync`).
        virtual void keys_changed() noexcept = 0;
    };

    void subscribe(Subscriber* subscriber);
    // Once this returns the subscriber is never called again.
    void unsubscribe(Subscriber* subscriber);

    void publish(const KeyTransition& transition);
    // The source lost its devices (or its session): every key it held goes up.
    void release_all();
    // A fresh read of the source's keys (key → vk of each key down) found what its transitions
    // missed: the held keys become those, silently, and every subscriber is told they changed.
    // True when they did.
    bool resync(const std::map<std::uint32_t, std::uint32_t>& down);

    bool is_down(std::uint32_t vk) const;
    bool any_down() const;
    // Hook queues that hear it now.
    std::size_t subscribers() const;

private:
    void deliver_locked(const KeyTransition& transition);

    mutable std::mutex m_mutex;
    std::vector<Subscriber*> m_subscribers;
    std::map<std::uint32_t, std::uint32_t> m_held;  // key → vk
};

// Called before each hook is installed and each read of the keys: starts a source that starts on
// first use. A failure is the reason the hook cannot be installed. Empty: always running.
using KeySourceOpen = std::function<Result<void, std::string>()>;

struct FanOutHookOptions {
    KeyPath path = KeyPath::desktop;
    // Kept alive as long as the hook system: the source whose thread publishes.
    std::shared_ptr<void> source;
    // Where `watch_shortcuts` goes; empty for a source of plain keys.
    std::function<void(std::function<ShortcutKeys()>)> watch_shortcuts;
    KeySourceOpen open;
};

// The hook queues and the key state of one fan-out.
std::shared_ptr<KeyboardHookSystem> make_fan_out_hook_system(std::shared_ptr<KeyFanOut> fan_out,
                                                             FanOutHookOptions options);
std::shared_ptr<KeyStateReader> make_fan_out_key_state(std::shared_ptr<KeyFanOut> fan_out, KeySourceOpen open = {});

}  // namespace brimvale::platform
