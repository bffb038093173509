#include "voice/push_to_talk.h"

#include <system_error>

#include "base/thread.h"
#include "input/chord_pace.h"

namespace brimvale::voice {

namespace {

using Action = PushToTalkAction;
using Phase = PushToTalkPhase;

// What the watcher's thread and its owner share.
struct WatcherFlags {
    std::atomic<bool> stop{false};
    // No hook could be installed: the thread has ended and the watcher hears nothing.
    std::atomic<bool> failed{false};
};

class PushToTalkWorker final : public VoiceInputWorker {
public:
    PushToTalkWorker(std::shared_ptr<WatcherFlags> flags, input::KeyEventCloser closer, NamedThread thread)
        : m_flags(std::move(flags)), m_closer(std::move(closer)), m_thread(std::move(thread)) {}
    // The thread's stop ends its wait for the hook's report, the closed channel its wait for a key;
    // the hook goes with the thread.
    ~PushToTalkWorker() override {
        m_flags->stop.store(true);
        m_thread.request_stop();
        m_closer.close();
        m_thread.join();
    }
    bool failed() const override { return m_flags->failed.load(); }

private:
    std::shared_ptr<WatcherFlags> m_flags;
    input::KeyEventCloser m_closer;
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

void watch_talk_key(input::KeyEventReceiver events, VoiceInputSettings settings, const WatcherFlags& flags,
                    VoiceRecorder& recorder, input::KeyboardHook::Shared& hook, const platform::KeyStateReader& keys,
                    const MonotonicClock& clock) {
    PushToTalkMachine machine(settings);
    const MonoTime origin = clock.now();
    while (!flags.stop.load()) {
        std::uint64_t event_time = elapsed_ms(clock, origin);
        input::KeyEvent event;
        // While the talk key is up nothing can happen but a key event: the thread sleeps on the
        // hook until one comes (a press the hook never heard does nothing at rest either).
        const bool resting = machine.phase() == Phase::idle;
        const RecvStatus status = events.recv_for(resting ? input::kRestWait : std::chrono::milliseconds(kKeyCheckMs), event);
        if (status == RecvStatus::closed) break;
        // A key taken after a short wait is dated at its start; after a long rest it is dated when
        // taken, or a quick tap would count the whole rest as held.
        if (resting) event_time = elapsed_ms(clock, origin);
        if (status == RecvStatus::value && !event.injected) act(recorder, machine.on_key(event, event_time));
        const std::uint64_t now = elapsed_ms(clock, origin);
        if (machine.check_due(now)) act(recorder, machine.on_check(now, keys.is_key_down(settings.talk_vk)));
        hook.refresh_allowed.store(machine.phase() == Phase::idle);
    }
    if (machine.phase() == Phase::listening) act(recorder, Action::cancel);
}

// The hook is started here, on the watcher's own thread, so its start never holds the caller's: it
// reports installed, failed or gave up after its limit, and a stop or the program's quit ends the
// wait for that report at once.
void run_voice_input(VoiceInputEnv env, input::KeyEventSender tx, input::KeyEventReceiver rx,
                     VoiceInputSettings settings, std::shared_ptr<WatcherFlags> flags,
                     std::shared_ptr<VoiceRecorder> recorder, std::stop_token stop) {
    std::stop_source stopping;
    const std::stop_callback on_stop(stop, [&stopping] { stopping.request_stop(); });
    const std::stop_callback on_quit(env.hook.quit, [&stopping] { stopping.request_stop(); });
    input::KeyboardHookEnv hook_env = env.hook;
    hook_env.quit = stopping.get_token();
    auto hook = input::spawn_keyboard_hook_thread(hook_env, std::move(tx));
    if (!hook) {
        flags->failed.store(true);
        // A watcher stopped, or a program quitting, before the report has nobody to tell.
        if (!stopping.stop_requested() && env.on_hook_report) env.on_hook_report(false);
        return;
    }
    if (env.on_hook_report) env.on_hook_report(true);
    watch_talk_key(std::move(rx), settings, *flags, *recorder, *hook->shared(), *env.keys, *env.clock);
    input::stop_keyboard_hook(*hook);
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
    auto flags = std::make_shared<WatcherFlags>();
    NamedThread thread;
    try {
        thread = NamedThread("voice-input", [env, tx = std::move(tx), rx = std::move(rx), settings, flags,
                                             recorder = std::move(recorder)](std::stop_token stop) mutable {
            run_voice_input(std::move(env), std::move(tx), std::move(rx), settings, std::move(flags), std::move(recorder),
                            std::move(stop));
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::make_unique<PushToTalkWorker>(std::move(flags), std::move(closer), std::move(thread));
}

}  // namespace brimvale::voice
