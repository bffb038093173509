#pragma once
// The simulated desktop's keyboard: keys are pressed by calls, every open queue with a hook sees
// them, and installs can be made to fail or to hang until released.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/key_state.h"
#include "platform/keyboard_hook.h"

namespace brimvale::platform::sim {

class SimKeyboard final : public KeyboardHookSystem,
                          public KeyStateReader,
                          public std::enable_shared_from_this<SimKeyboard> {
public:
    static std::shared_ptr<SimKeyboard> create();

    std::unique_ptr<KeyHookQueue> open_queue() override;
    bool post(std::uint32_t thread_id, ThreadMessage message) override;

    // Driving the keyboard. Keys pressed while Alt is held arrive as system-key messages.
    void press(std::uint32_t vk, bool injected = false);
    void release(std::uint32_t vk, bool injected = false);
    // The key goes down or up with no key message: an event the desktop lost. The hooks are told
    // only that the keys changed.
    void change_unheard(std::uint32_t vk, bool down);
    // Auto-repeat of a held key: `count` more key-downs.
    void repeat(std::uint32_t vk, int count, bool injected = false);

    // Knobs. Installs fail while `fail_installs` is on; while `hold_installs` is on an install
    // waits inside the call until it is switched off (a thread that installs late).
    void set_fail_installs(bool fail);
    void set_hold_installs(bool hold);
    // The next `count` installs fail, after which installs work again.
    void fail_next_installs(int count);

    // Reading back.
    bool is_down(std::uint32_t vk) const;
    bool is_key_down(std::uint32_t vk) const override { return is_down(vk); }
    std::size_t installed_hooks() const;
    std::size_t installs_done() const;  // successful installs so far
    std::size_t open_queues() const;
    std::size_t held_installs() const;  // installs waiting on `hold_installs`
    // Keys pressed but not yet handed to every hook that was there to see them.
    std::size_t undelivered_keys() const;

    // Waits (at most `limit`) until `ready` holds for the sim's state; false on the limit.
    bool wait_until(const std::function<bool(const SimKeyboard&)>& ready,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    class Queue;
    friend class Queue;

    SimKeyboard() = default;
    struct Item;
    void send_key(std::uint32_t vk, bool released, bool injected);
    // Hands `item` to every queue with a hook installed now.
    void deliver_locked(const Item& item);
    void changed_locked();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint32_t, Queue*> m_queues;
    std::uint32_t m_next_thread_id = 1;
    KeyHookId m_next_hook_id = 1;
    std::set<std::uint32_t> m_down;
    bool m_fail_installs = false;
    bool m_hold_installs = false;
    int m_fail_next = 0;
    std::size_t m_installed = 0;
    std::size_t m_installs_done = 0;
    std::size_t m_held = 0;
    std::size_t m_undelivered = 0;
    std::size_t m_generation = 0;  // moves on every change wait_until may be waiting for
};

}  // namespace brimvale::platform::sim
