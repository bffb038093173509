#pragma once
// One key source, many hooks: a source's single reader thread publishes each key transition once,
// and every hook queue and key-state reader built on the same fan-out sees it. The Wayland key
// sources (the shortcut portal, the kernel's keyboards) publish here; the X11 hook can later too.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
    };

    void subscribe(Subscriber* subscriber);
    // Once this returns the subscriber is never called again.
    void unsubscribe(Subscriber* subscriber);

    void publish(const KeyTransition& transition);
    // The source lost its devices (or its session): every key it held goes up.
    void release_all();

    bool is_down(std::uint32_t vk) const;

private:
    void deliver_locked(const KeyTransition& transition);

    mutable std::mutex m_mutex;
    std::vector<Subscriber*> m_subscribers;
    std::map<std::uint32_t, std::uint32_t> m_held;  // key → vk
};

struct FanOutHookOptions {
    KeyPath path = KeyPath::desktop;
    // Kept alive as long as the hook system: the source whose thread publishes.
    std::shared_ptr<void> source;
    // Where `watch_shortcuts` goes; empty for a source of plain keys.
    std::function<void(std::function<ShortcutKeys()>)> watch_shortcuts;
};

// The hook queues and the key state of one fan-out.
std::shared_ptr<KeyboardHookSystem> make_fan_out_hook_system(std::shared_ptr<KeyFanOut> fan_out,
                                                             FanOutHookOptions options);
std::shared_ptr<KeyStateReader> make_fan_out_key_state(std::shared_ptr<KeyFanOut> fan_out);

}  // namespace brimvale::platform
