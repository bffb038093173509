#include "voice/push_to_talk.h"

#include <system_error>

#include "base/thread.h"
#include "input/chord_pace.h"

namespace brimvale::voice {

namespace {

using Action = PushToTalkAction;
using Phase = PushToTalkPhase;

class PushToTalkWorker final : public VoiceInputWorker {
public:
    PushToTalkWorker(std::shared_ptr<std::atomic<bool>> stop, input::KeyEventCloser closer, input::KeyboardHook hook,
                     NamedThread thread)
        : m_stop(std::move(stop)), m_closer(std::move(closer)), m_hook(std::move(hook)), m_thread(std::move(thread)) {}
    // The closed channel ends the thread's wait at once; then the hook goes.
    ~PushToTalkWorker() override {
        m_stop->store(true);
        m_closer.close();
        m_thread.join();
        input::stop_keyboard_hook(m_hook);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_stop;
    input::KeyEventCloser m_closer;
    input::KeyboardHook m_hook;
    NamedThread m_thread;
};

void act(VoiceRecorder& recorder, Action action) {
    switch (action) {
        case Action::none: return;
        case Action::start: drive_voice_capture(recorder, CaptureAction::start); return;
        case Action::finish: drive_voice_capture(recorder, CaptureAction::finish, false); return;
        case Action::finish_truncated: drive_voice_capture(recorder, CaptureAction::finish, true); return;
        case Action::cancel: drive_voice_capture(recorder, CaptureAction::cancel); return;
    }
}

std::uint64_t elapsed_ms(const MonotonicClock& clock, MonoTime origin) {
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - origin).count();
    return d < 0 ? 0 : static_cast<std::uint64_t>(d);
}

void run_voice_input(input::KeyEventReceiver events, VoiceInputSettings settings, std::shared_ptr<std::atomic<bool>> stop,
                     std::shared_ptr<VoiceRecorder> recorder, std::shared_ptr<input::KeyboardHook::Shared> hook,
                     std::shared_ptr<platform::KeyStateReader> keys, std::shared_ptr<const MonotonicClock> clock) {
    PushToTalkMachine machine(settings);
    const MonoTime origin = clock->now();
    while (!stop->load()) {
        std::uint64_t event_time = elapsed_ms(*clock, origin);
        input::KeyEvent event;
        // While the talk key is up nothing can happen but a key event: the thread sleeps on the
        // hook until one comes (a press the hook never heard does nothing at rest either).
        const bool resting = machine.phase() == Phase::idle;
        const RecvStatus status = events.recv_for(resting ? input::kRestWait : std::chrono::milliseconds(kKeyCheckMs), event);
        if (status == RecvStatus::closed) break;
        // A key taken after a short wait is dated at its start; after a long rest it is dated when
        // taken, or a quick tap would count the whole rest as held.
        if (resting) event_time = elapsed_ms(*clock, origin);
        if (status == RecvStatus::value && !event.injected) act(*recorder, machine.on_key(event, event_time));
        const std::uint64_t now = elapsed_ms(*clock, origin);
        if (machine.check_due(now)) act(*recorder, machine.on_check(now, keys->is_key_down(settings.talk_vk)));
        if (hook) hook->refresh_allowed.store(machine.phase() == Phase::idle);
    }
    if (machine.phase() == Phase::listening) act(*recorder, Action::cancel);
}

}  // namespace

PushToTalkAction PushToTalkMachine::on_key(const input::KeyEvent& event, std::uint64_t now_ms) {
    const bool talk = event.vk == m_settings.talk_vk;
    if (talk && !event.released) {
        if (m_phase == Phase::idle) {
            m_press = now_ms;
            m_stall_from = now_ms;
            m_phase = Phase::pressed;
        }
        return Action::none;  // auto-repeat
    }
    if (talk) {
        const bool listening = m_phase == Phase::listening;
        m_phase = Phase::idle;  // a tap shorter than the hold records nothing
        return listening ? Action::finish : Action::none;
    }
    if (event.released) return Action::none;
    if (m_phase == Phase::pressed) {
        m_phase = Phase::suppressed;
    } else if (m_phase == Phase::listening) {
        m_phase = Phase::suppressed;
        return Action::cancel;
    }
    return Action::none;
}

PushToTalkAction PushToTalkMachine::on_check(std::uint64_t now_ms, bool down) {
    Action action = Action::none;
    const bool stalled = m_checked && now_ms > m_stall_from && now_ms - m_stall_from > kStallMs;
    m_last_check = m_stall_from = now_ms;
    m_checked = true;
    if (stalled) {
        // After a suspend the key may still be down: never send what was recorded before it.
        if (m_phase == Phase::listening) action = Action::cancel;
        if (m_phase == Phase::listening || m_phase == Phase::pressed) m_phase = Phase::suppressed;
        return action;
    }
    switch (m_phase) {
        case Phase::idle: break;
        case Phase::pressed: {
            const std::uint64_t held = now_ms >= m_press ? now_ms - m_press : 0;
            if (down && held >= m_settings.hold_ms) {
                m_listen_start = now_ms;
                m_phase = Phase::listening;
                action = Action::start;
            } else if (!down && held > kTapMs) {
                m_phase = Phase::idle;
            }
            break;
        }
        case Phase::listening:
            if (!down) {
                m_phase = Phase::idle;
                action = Action::finish;
            } else if (now_ms - m_listen_start >= m_settings.max_ms) {
                m_phase = Phase::suppressed;
                action = Action::finish_truncated;
            }
            break;
        case Phase::suppressed:
            if (!down) m_phase = Phase::idle;
            break;
    }
    return action;
}

std::unique_ptr<VoiceInputWorker> spawn_voice_input(const VoiceInputEnv& env, std::shared_ptr<VoiceRecorder> recorder,
                                                    const VoiceInputSettings& settings) {
    auto [tx, rx] = input::key_event_channel(input::push_to_talk_key_slots);
    input::KeyEventCloser closer = rx.closer();
    auto hook = input::spawn_keyboard_hook_thread(env.hook, std::move(tx));
    if (!hook) return nullptr;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    NamedThread thread;
    try {
        thread = NamedThread("voice-input", [rx = std::move(rx), settings, stop, recorder = std::move(recorder),
                                             shared = hook->shared(), keys = env.keys,
                                             clock = env.clock](std::stop_token) mutable {
            run_voice_input(std::move(rx), settings, stop, recorder, shared, keys, clock);
        });
    } catch (const std::system_error&) {
        input::stop_keyboard_hook(*hook);
        return nullptr;
    }
    return std::make_unique<PushToTalkWorker>(std::move(stop), std::move(closer), std::move(*hook), std::move(thread));
}

}  // namespace brimvale::voice
