#include "input/keyboard_hook.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace brimvale::input {

namespace {

using platform::KeyHookRecord;
using platform::PumpResult;

// The hook thread's slot for its sending end; the procedure finds it through its context pointer,
// so it reads only its own thread's slot and needs no lock.
struct HookSenderSlot {
    std::optional<KeyEventSender> sender;
    DroppedKeyEventCount* dropped = nullptr;
};

void keyboard_hook_proc(void* context, int code, std::uint32_t message, const KeyHookRecord* record) noexcept {
    auto* slot = static_cast<HookSenderSlot*>(context);
    forward_key_record(code, message, record, slot->sender ? &*slot->sender : nullptr, *slot->dropped);
}

void run_keyboard_hook(KeyboardHookEnv env, KeyEventSender sender, Sender<bool> report,
                       std::shared_ptr<KeyboardHook::Shared> shared) {
    HookSenderSlot slot{std::move(sender), env.dropped.get()};
    auto queue = env.system->open_queue();
    auto installed = queue->install_hook(&keyboard_hook_proc, &slot);
    if (!installed) {
        (void)report.try_send(false);
        return;
    }
    platform::KeyHookId current = *installed;
    MonoTime installed_at = env.clock->now();
    shared->thread_id.store(queue->thread_id());
    bool heard = report.try_send(true) == SendStatus::sent;
    report.reset();

    // A starter that gave up has set the stop flag (or is gone): leave no hook behind that nobody
    // owns, whose every key would only be counted as lost.
    bool stopping = !heard || shared->stop.load();
    // Between keys the thread sleeps until the hook is due for renewal; once due (held off by the
    // watcher, or a renewal that failed), it looks again every message wait.
    const auto wait_at_age = [&env](std::chrono::milliseconds age) {
        if (age >= env.timings.refresh) return env.timings.wait;
        return std::max(env.timings.wait, std::chrono::duration_cast<std::chrono::milliseconds>(env.timings.refresh - age));
    };
    std::chrono::milliseconds next_wait = wait_at_age({});
    while (!stopping) {
        queue->wait(next_wait);
        if (queue->pump() == PumpResult::quit) break;
        if (shared->stop.load()) break;
        MonoTime now = env.clock->now();
        auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - installed_at);
        if (age >= env.timings.refresh && shared->refresh_allowed.load()) {
            // Fresh one first, then the old one goes; both between two retrievals, so no key is
            // handled by neither or by both. On failure keep the old one and retry next pass.
            auto fresh = queue->install_hook(&keyboard_hook_proc, &slot);
            if (fresh) {
                (void)queue->remove_hook(current);
                current = *fresh;
                installed_at = now;
                age = {};
            }
        }
        next_wait = wait_at_age(age);
    }
    (void)queue->remove_hook(current);
    // The watcher sees its channel close once it has drained it.
    slot.sender.reset();
}

}  // namespace

std::string keyboard_hook_error_to_string(KeyboardHookError error) {
    switch (error) {
        case KeyboardHookError::not_installed: return "the keyboard hook could not be installed";
        case KeyboardHookError::thread_not_started: return "the keyboard hook thread could not be started";
    }
    return "the keyboard hook failed";
}

void forward_key_record(int code, std::uint32_t message, const KeyHookRecord* record, const KeyEventSender* sender,
                        DroppedKeyEventCount& dropped) noexcept {
    if (code < 0) return;
    if (message == platform::key_message_keys_changed) {
        if (sender != nullptr) sender->nudge();
        return;
    }
    if (record == nullptr) return;
    bool released = false;
    switch (message) {
        case platform::key_message_down:
        case platform::key_message_sys_down: released = false; break;
        case platform::key_message_up:
        case platform::key_message_sys_up: released = true; break;
        default: return;
    }
    if (sender == nullptr) return;
    KeyEvent event{record->vk, released, (record->flags & platform::key_flag_injected) != 0};
    if (sender->try_send(event) != SendStatus::sent) dropped.add_one();
}

KeyboardHook::KeyboardHook(std::shared_ptr<platform::KeyboardHookSystem> system, std::shared_ptr<Shared> shared,
                           NamedThread thread)
    : m_system(std::move(system)), m_shared(std::move(shared)), m_thread(std::move(thread)) {}

KeyboardHook& KeyboardHook::operator=(KeyboardHook&& other) noexcept {
    if (this != &other) {
        stop();
        m_system = std::move(other.m_system);
        m_shared = std::move(other.m_shared);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

KeyboardHook::~KeyboardHook() { stop(); }

void KeyboardHook::stop() {
    if (!m_shared) return;
    m_shared->stop.store(true);
    std::uint32_t id = m_shared->thread_id.load();
    // Ends the thread's wait at once; if the post fails it still sees the flag after one wait.
    if (id != 0 && m_system) (void)m_system->post(id, platform::ThreadMessage::null);
    m_thread.join();
}

void KeyboardHook::set_refresh_allowed(bool allowed) {
    if (m_shared) m_shared->refresh_allowed.store(allowed);
}

Result<KeyboardHook, KeyboardHookError> spawn_keyboard_hook_thread(const KeyboardHookEnv& env, KeyEventSender sender) {
    auto shared = std::make_shared<KeyboardHook::Shared>();
    auto [report_tx, report_rx] = make_channel<bool>(1);
    NamedThread thread;
    try {
        thread = NamedThread("keyboard-hook",
                             [env, sender = std::move(sender), report = std::move(report_tx), shared](std::stop_token) mutable {
                                 run_keyboard_hook(std::move(env), std::move(sender), std::move(report), std::move(shared));
                             });
    } catch (const std::system_error&) {
        return fail(KeyboardHookError::thread_not_started);
    }

    bool installed = false;
    switch (report_rx.recv_for(env.timings.report_limit, installed, env.quit)) {
        case RecvStatus::value:
            if (installed) return KeyboardHook(env.system, std::move(shared), std::move(thread));
            [[fallthrough]];
        case RecvStatus::closed:
            // The thread has said all it will and is ending.
            thread.join();
            return fail(KeyboardHookError::not_installed);
        case RecvStatus::timeout: break;
    }
    // Given up (its time passed, or the program quits): tell a thread that installs late to take its
    // hook away again, and let it end alone. It holds all it reaches (the hook system and its key
    // source, the channels, the counter and the clock) by shared ownership, so nothing it touches
    // is destroyed under it; at the program's end it is ended with the process.
    shared->stop.store(true);
    if (std::uint32_t id = shared->thread_id.load(); id != 0) (void)env.system->post(id, platform::ThreadMessage::null);
    thread.detach();
    return fail(KeyboardHookError::not_installed);
}

}  // namespace brimvale::input
