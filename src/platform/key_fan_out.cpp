#include "platform/key_fan_out.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "platform/linux/unique_fd.h"
#include "platform/virtual_keys.h"

namespace brimvale::platform {

namespace {

// A queue whose thread stopped pumping keeps no more than this; later keys are lost to it alone.
constexpr std::size_t kQueueLimit = 1024;

struct Hook {
    KeyHookId id;
    KeyHookProc proc;
    void* context;
};

// A key transition, or `key_message_keys_changed` with no record.
struct Delivered {
    std::uint32_t message;
    KeyHookRecord record;
};

class FanOutHookSystem;

class FanOutQueue final : public KeyHookQueue, public KeyFanOut::Subscriber {
public:
    FanOutQueue(std::shared_ptr<FanOutHookSystem> owner, std::shared_ptr<KeyFanOut> fan_out, std::uint32_t thread_id,
                KeySourceOpen open)
        : m_owner(std::move(owner)), m_fan_out(std::move(fan_out)), m_thread_id(thread_id),
          m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_open(std::move(open)) {}
    ~FanOutQueue() override;

    std::uint32_t thread_id() const override { return m_thread_id; }

    bool post(ThreadMessage message) {
        if (m_wake.get() < 0) return false;
        {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(message);
        }
        return wake();
    }

    void deliver(std::uint32_t message, const KeyHookRecord& record) noexcept override {
        {
            std::lock_guard lock(m_mutex);
            if (m_keys.size() >= kQueueLimit) return;
            m_keys.push_back({message, record});
        }
        (void)wake();
    }

    void keys_changed() noexcept override {
        {
            std::lock_guard lock(m_mutex);
            // One waiting notice says it all.
            if (!m_keys.empty() && m_keys.back().message == key_message_keys_changed) return;
            if (m_keys.size() >= kQueueLimit) return;
            m_keys.push_back({key_message_keys_changed, {}});
        }
        (void)wake();
    }

    Result<KeyHookId, std::string> install_hook(KeyHookProc proc, void* context) override {
        if (m_wake.get() < 0) return fail(std::string("no wake-up descriptor"));
        if (m_open)
            if (auto opened = m_open(); !opened) return fail(std::move(opened).error());
        if (m_hooks.empty()) m_fan_out->subscribe(this);
        KeyHookId id = m_next_id++;
        m_hooks.push_back({id, proc, context});
        return id;
    }

    bool remove_hook(KeyHookId id) override {
        auto it = std::ranges::find_if(m_hooks, [id](const Hook& h) { return h.id == id; });
        if (it == m_hooks.end()) return false;
        m_hooks.erase(it);
        if (m_hooks.empty()) m_fan_out->unsubscribe(this);
        return true;
    }

    void wait(std::chrono::milliseconds timeout) override {
        {
            std::lock_guard lock(m_mutex);
            if (!m_messages.empty() || !m_keys.empty()) return;
        }
        pollfd fd{m_wake.get(), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(timeout.count()));
    }

    PumpResult pump() override {
        std::uint64_t count = 0;
        if (m_wake.get() >= 0) (void)::read(m_wake.get(), &count, sizeof count);
        std::deque<ThreadMessage> messages;
        std::deque<Delivered> keys;
        {
            std::lock_guard lock(m_mutex);
            messages.swap(m_messages);
            keys.swap(m_keys);
        }
        for (auto message : messages)
            if (message == ThreadMessage::quit) return PumpResult::quit;
        for (const auto& key : keys) {
            auto hooks = m_hooks;
            const KeyHookRecord* record = key.message == key_message_keys_changed ? nullptr : &key.record;
            for (const auto& hook : hooks) hook.proc(hook.context, 0, key.message, record);
        }
        return PumpResult::more;
    }

private:
    bool wake() {
        std::uint64_t one = 1;
        return ::write(m_wake.get(), &one, sizeof one) == sizeof one;
    }

    std::shared_ptr<FanOutHookSystem> m_owner;
    std::shared_ptr<KeyFanOut> m_fan_out;
    std::uint32_t m_thread_id;
    UniqueFd m_wake;
    KeySourceOpen m_open;
    std::mutex m_mutex;
    std::deque<ThreadMessage> m_messages;
    std::deque<Delivered> m_keys;
    std::vector<Hook> m_hooks;
    KeyHookId m_next_id = 1;
};

class FanOutHookSystem final : public KeyboardHookSystem, public std::enable_shared_from_this<FanOutHookSystem> {
public:
    FanOutHookSystem(std::shared_ptr<KeyFanOut> fan_out, FanOutHookOptions options)
        : m_fan_out(std::move(fan_out)), m_options(std::move(options)) {}

    KeyPath key_path() const override { return m_options.path; }
    void watch_shortcuts(std::function<ShortcutKeys()> read) override {
        if (m_options.watch_shortcuts) m_options.watch_shortcuts(std::move(read));
    }

    std::unique_ptr<KeyHookQueue> open_queue() override {
        auto id = static_cast<std::uint32_t>(::gettid());
        auto queue = std::make_unique<FanOutQueue>(shared_from_this(), m_fan_out, id, m_options.open);
        std::lock_guard lock(m_mutex);
        m_queues[id] = queue.get();
        return queue;
    }

    bool post(std::uint32_t thread_id, ThreadMessage message) override {
        std::lock_guard lock(m_mutex);
        auto it = m_queues.find(thread_id);
        return it != m_queues.end() && it->second->post(message);
    }

    void forget(std::uint32_t thread_id, const FanOutQueue* queue) {
        std::lock_guard lock(m_mutex);
        auto it = m_queues.find(thread_id);
        if (it != m_queues.end() && it->second == queue) m_queues.erase(it);
    }

private:
    std::shared_ptr<KeyFanOut> m_fan_out;
    FanOutHookOptions m_options;
    std::mutex m_mutex;
    std::map<std::uint32_t, FanOutQueue*> m_queues;
};

FanOutQueue::~FanOutQueue() {
    if (!m_hooks.empty()) m_fan_out->unsubscribe(this);
    m_owner->forget(m_thread_id, this);
}

class FanOutKeyState final : public KeyStateReader {
public:
    FanOutKeyState(std::shared_ptr<KeyFanOut> fan_out, KeySourceOpen open)
        : m_fan_out(std::move(fan_out)), m_open(std::move(open)) {}
    bool is_key_down(std::uint32_t vk) const override {
        if (m_open) (void)m_open();
        return m_fan_out->is_down(vk);
    }

private:
    std::shared_ptr<KeyFanOut> m_fan_out;
    KeySourceOpen m_open;
};

}  // namespace

void KeyFanOut::subscribe(Subscriber* subscriber) {
    std::lock_guard lock(m_mutex);
    if (std::ranges::find(m_subscribers, subscriber) == m_subscribers.end()) m_subscribers.push_back(subscriber);
}

void KeyFanOut::unsubscribe(Subscriber* subscriber) {
    std::lock_guard lock(m_mutex);
    std::erase(m_subscribers, subscriber);
}

void KeyFanOut::publish(const KeyTransition& transition) {
    std::lock_guard lock(m_mutex);
    deliver_locked(transition);
}

void KeyFanOut::release_all() {
    std::lock_guard lock(m_mutex);
    while (!m_held.empty()) {
        auto [key, vk] = *m_held.begin();
        deliver_locked({vk, key, true, false});
    }
}

bool KeyFanOut::resync(const std::map<std::uint32_t, std::uint32_t>& down) {
    std::lock_guard lock(m_mutex);
    if (m_held == down) return false;
    m_held = down;
    for (auto* subscriber : m_subscribers) subscriber->keys_changed();
    return true;
}

bool KeyFanOut::is_down(std::uint32_t vk) const {
    std::lock_guard lock(m_mutex);
    return std::ranges::any_of(m_held, [vk](const auto& held) { return held.second == vk; });
}

std::size_t KeyFanOut::subscribers() const {
    std::lock_guard lock(m_mutex);
    return m_subscribers.size();
}

bool KeyFanOut::any_down() const {
    std::lock_guard lock(m_mutex);
    return !m_held.empty();
}

void KeyFanOut::deliver_locked(const KeyTransition& transition) {
    auto held = [this](std::uint32_t a, std::uint32_t b) {
        return std::ranges::any_of(m_held, [a, b](const auto& h) { return h.second == a || h.second == b; });
    };
    const bool alt = held(vk_left_alt, vk_right_alt);
    const bool ctrl = held(vk_left_control, vk_right_control);
    if (transition.released) {
        // A release of a key never seen down (held before the source opened) still goes out.
        m_held.erase(transition.key);
    } else {
        m_held[transition.key] = transition.vk;
    }
    const std::uint32_t message = key_message_for(transition.vk, transition.released, alt, ctrl);
    KeyHookRecord record{transition.vk, transition.key, transition.injected ? key_flag_injected : 0u};
    // Subscribers only copy the record into their queue: delivering under the lock keeps the
    // order of every source's keys the same for each of them.
    for (auto* subscriber : m_subscribers) subscriber->deliver(message, record);
}

std::shared_ptr<KeyboardHookSystem> make_fan_out_hook_system(std::shared_ptr<KeyFanOut> fan_out,
                                                             FanOutHookOptions options) {
    return std::make_shared<FanOutHookSystem>(std::move(fan_out), std::move(options));
}

std::shared_ptr<KeyStateReader> make_fan_out_key_state(std::shared_ptr<KeyFanOut> fan_out, KeySourceOpen open) {
    return std::make_shared<FanOutKeyState>(std::move(fan_out), std::move(open));
}

}  // namespace brimvale::platform
