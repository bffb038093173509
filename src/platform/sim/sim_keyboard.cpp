#include "platform/sim/sim_keyboard.h"

#include <deque>
#include <vector>

#include "platform/virtual_keys.h"

namespace brimvale::platform::sim {

namespace {

struct Hook {
    KeyHookId id;
    KeyHookProc proc;
    void* context;
};

}  // namespace

// A key as the queues take it: a key message with its record, or a message to the thread.
struct SimKeyboard::Item {
    bool is_key = false;
    ThreadMessage message = ThreadMessage::null;
    std::uint32_t key_message = 0;
    KeyHookRecord record;
};

class SimKeyboard::Queue final : public KeyHookQueue {
public:
    Queue(std::shared_ptr<SimKeyboard> owner, std::uint32_t id)
        : m_owner(std::move(owner)), m_thread_id(id) {}

    ~Queue() override {
        std::lock_guard lock(m_owner->m_mutex);
        m_owner->m_installed -= m_hooks.size();
        for (const auto& item : m_items)
            if (item.is_key) --m_owner->m_undelivered;
        m_owner->m_queues.erase(m_thread_id);
        m_owner->changed_locked();
    }

    std::uint32_t thread_id() const override { return m_thread_id; }

    Result<KeyHookId, std::string> install_hook(KeyHookProc proc, void* context) override {
        std::unique_lock lock(m_owner->m_mutex);
        if (m_owner->m_hold_installs) {
            ++m_owner->m_held;
            m_owner->changed_locked();
            m_owner->m_changed.wait(lock, [&] { return !m_owner->m_hold_installs; });
            --m_owner->m_held;
        }
        if (m_owner->m_fail_installs) return fail(std::string("the hook could not be installed"));
        if (m_owner->m_fail_next > 0) {
            --m_owner->m_fail_next;
            return fail(std::string("the hook could not be installed"));
        }
        KeyHookId id = m_owner->m_next_hook_id++;
        m_hooks.push_back({id, proc, context});
        ++m_owner->m_installed;
        ++m_owner->m_installs_done;
        m_owner->changed_locked();
        return id;
    }

    bool remove_hook(KeyHookId id) override {
        std::lock_guard lock(m_owner->m_mutex);
        for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it) {
            if (it->id != id) continue;
            m_hooks.erase(it);
            --m_owner->m_installed;
            m_owner->changed_locked();
            return true;
        }
        return false;
    }

    void wait(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_owner->m_mutex);
        m_ready.wait_for(lock, timeout, [&] { return !m_items.empty(); });
    }

    PumpResult pump() override {
        std::vector<Hook> hooks;
        for (;;) {
            Item item;
            {
                std::lock_guard lock(m_owner->m_mutex);
                if (m_items.empty()) return PumpResult::more;
                item = m_items.front();
                m_items.pop_front();
                if (!item.is_key) {
                    if (item.message == ThreadMessage::quit) return PumpResult::quit;
                    continue;
                }
                hooks = m_hooks;
            }
            // Called without the lock, as the real hook runs outside any of ours.
            const KeyHookRecord* record = item.key_message == key_message_keys_changed ? nullptr : &item.record;
            for (const auto& hook : hooks) hook.proc(hook.context, 0, item.key_message, record);
            std::lock_guard lock(m_owner->m_mutex);
            --m_owner->m_undelivered;
            m_owner->changed_locked();
        }
    }

    // Under the owner's lock.
    void push_locked(Item item) {
        m_items.push_back(item);
        m_ready.notify_all();
    }
    bool hooked_locked() const { return !m_hooks.empty(); }

private:
    std::shared_ptr<SimKeyboard> m_owner;
    std::uint32_t m_thread_id;
    std::vector<Hook> m_hooks;
    std::deque<Item> m_items;
    std::condition_variable m_ready;
};

std::shared_ptr<SimKeyboard> SimKeyboard::create() {
    return std::shared_ptr<SimKeyboard>(new SimKeyboard());
}

std::unique_ptr<KeyHookQueue> SimKeyboard::open_queue() {
    std::lock_guard lock(m_mutex);
    std::uint32_t id = m_next_thread_id++;
    auto queue = std::make_unique<Queue>(shared_from_this(), id);
    m_queues[id] = queue.get();
    changed_locked();
    return queue;
}

bool SimKeyboard::post(std::uint32_t thread_id, ThreadMessage message) {
    std::lock_guard lock(m_mutex);
    auto it = m_queues.find(thread_id);
    if (it == m_queues.end()) return false;
    Item item;
    item.message = message;
    it->second->push_locked(item);
    return true;
}

void SimKeyboard::send_key(std::uint32_t vk, bool released, bool injected) {
    std::lock_guard lock(m_mutex);
    auto held = [&](std::initializer_list<std::uint32_t> keys) {
        for (auto key : keys)
            if (m_down.contains(key)) return true;
        return false;
    };
    bool alt = held({vk_alt, vk_left_alt, vk_right_alt});
    bool ctrl = held({vk_control, vk_left_control, vk_right_control});
    if (released)
        m_down.erase(vk);
    else
        m_down.insert(vk);
    Item item;
    item.is_key = true;
    item.key_message = key_message_for(vk, released, alt, ctrl);
    item.record = {vk, 0, injected ? key_flag_injected : 0u};
    deliver_locked(item);
}

void SimKeyboard::deliver_locked(const Item& item) {
    // Only hooks installed at the moment of the key see it, as with a real desktop.
    for (auto& [id, queue] : m_queues) {
        if (!queue->hooked_locked()) continue;
        queue->push_locked(item);
        ++m_undelivered;
    }
}

void SimKeyboard::press(std::uint32_t vk, bool injected) { send_key(vk, false, injected); }

void SimKeyboard::release(std::uint32_t vk, bool injected) { send_key(vk, true, injected); }

void SimKeyboard::change_unheard(std::uint32_t vk, bool down) {
    std::lock_guard lock(m_mutex);
    if (down)
        m_down.insert(vk);
    else
        m_down.erase(vk);
    // No key message, but the hooks hear that the keys changed, as the desktop's reader tells them
    // once a read of the keys finds what its events missed.
    Item item;
    item.is_key = true;
    item.key_message = key_message_keys_changed;
    deliver_locked(item);
    changed_locked();
}

void SimKeyboard::repeat(std::uint32_t vk, int count, bool injected) {
    for (int i = 0; i < count; ++i) send_key(vk, false, injected);
}

void SimKeyboard::set_fail_installs(bool fail_all) {
    std::lock_guard lock(m_mutex);
    m_fail_installs = fail_all;
}

void SimKeyboard::set_hold_installs(bool hold) {
    std::lock_guard lock(m_mutex);
    m_hold_installs = hold;
    changed_locked();
}

void SimKeyboard::fail_next_installs(int count) {
    std::lock_guard lock(m_mutex);
    m_fail_next = count;
}

bool SimKeyboard::is_down(std::uint32_t vk) const {
    std::lock_guard lock(m_mutex);
    return m_down.contains(vk);
}

std::size_t SimKeyboard::installed_hooks() const {
    std::lock_guard lock(m_mutex);
    return m_installed;
}

std::size_t SimKeyboard::installs_done() const {
    std::lock_guard lock(m_mutex);
    return m_installs_done;
}

std::size_t SimKeyboard::open_queues() const {
    std::lock_guard lock(m_mutex);
    return m_queues.size();
}

std::size_t SimKeyboard::undelivered_keys() const {
    std::lock_guard lock(m_mutex);
    return m_undelivered;
}

std::size_t SimKeyboard::held_installs() const {
    std::lock_guard lock(m_mutex);
    return m_held;
}

bool SimKeyboard::wait_until(const std::function<bool(const SimKeyboard&)>& ready,
                                       std::chrono::milliseconds limit) {
    // The predicate reads through the public getters, which take the lock themselves, so poll the
    // change signal rather than holding the lock around it.
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_mutex);
    for (;;) {
        std::size_t seen = m_generation;
        lock.unlock();
        if (ready(*this)) return true;
        lock.lock();
        if (!m_changed.wait_until(lock, deadline, [&] { return m_generation != seen; })) return false;
    }
}

void SimKeyboard::changed_locked() {
    ++m_generation;
    m_changed.notify_all();
}

}  // namespace brimvale::platform::sim
