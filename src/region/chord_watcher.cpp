#include "region/chord_watcher.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/wake_signal.h"
#include "input/chord_keys.h"
#include "input/chord_pace.h"
#include "region/region_service.h"

namespace brimvale::region {

namespace {

bool modifier_down(const platform::KeyStateReader& keys, std::uint8_t modifier) {
    if (modifier >= input::chord_modifiers.size()) return false;
    const auto& m = input::chord_modifiers[modifier];
    return keys.is_key_down(m.left_vk) || keys.is_key_down(m.right_vk);
}

bool satisfied(const ChordState& state, input::ShortcutChord chord) {
    bool first = false, second = false;
    for (auto vk : state.held) {
        first = first || input::chord_modifier_code(vk, chord.first);
        second = second || input::chord_modifier_code(vk, chord.second);
    }
    return first && second;
}

void set_complete(ChordState& state, bool ok, std::uint64_t now_ms) {
    if (ok) {
        if (!state.complete) {
            state.complete = true;
            state.complete_since = now_ms;
        }
    } else {
        state.complete = false;
        state.fired = false;
    }
}

std::uint64_t watch_ms(const MonotonicClock& clock, MonoTime origin) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - origin).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void run_region_shortcut(RegionShortcutEnv env, std::shared_ptr<RegionService> service,
                         std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<WakeSignal> rest,
                         input::KeyEventSender tx, input::KeyEventReceiver rx) {
    // A change of the service (a selection started, a picture came) ends a rest, with a hook or
    // without one.
    service->watch_changes([waker = rx.waker(), rest] {
        waker.wake();
        rest->notify();
    });
    auto hook = input::spawn_keyboard_hook_thread(env.hook, std::move(tx));
    if (!hook) service->mark_region_shortcut_unavailable();
    auto chord = [&] { return env.chord ? env.chord() : input::default_region_chord; };
    auto quitting = [&] { return stop->load() || (env.quitting && env.quitting()); };
    const auto& clock = *env.clock;

    ChordState state;
    const MonoTime origin = clock.now();
    std::uint32_t dropped = env.hook.dropped ? env.hook.dropped->value() : 0;
    if (hook && env.keys) seed_held_keys(state, *env.keys, chord(), 0);
    MonoTime last_pass = clock.now();
    MonoTime expiry_timer = last_pass;
    input::ChordPace pace(kRegionPassWait);
    // With nothing pending and no key of the chord down the thread rests: only a key event, a
    // change of the service or the stop ends its wait, and such a wait is no pause.
    bool rested = false;

    while (!quitting()) {
        const MonoTime now = clock.now();
        if (!rested && now - last_pass > kRegionLongPause) {
            state.clear();
            service->region_cancel();
        }
        const std::uint32_t count = env.hook.dropped ? env.hook.dropped->value() : 0;
        if (count != dropped) state.clear();
        dropped = count;
        last_pass = now;
        // Read before the service, so a change in between still ends the rest.
        const std::uint64_t rest_seen = rest->count();
        const bool pending = service->has_pending();

        if (hook) {
            // While something is pending the watch keeps its expiry and its pause guard.
            const auto wait = pending ? std::min(pace.wait(), kRegionPendingWait) : pace.wait();
            rested = wait >= input::kRestWait;
            input::KeyEvent event;
            const RecvStatus status = rx.recv_for(wait, event);
            pace.waited(status == RecvStatus::value);
            if (status == RecvStatus::value) {
                update_chord_state(state, event, watch_ms(clock, origin), chord());
            } else if (status == RecvStatus::closed) {
                if (quitting()) break;
                // The hook ended by itself: keep the pace of a watcher without one.
                rested = false;
                std::this_thread::sleep_for(kRegionNoHookSleep);
            }
            const auto c = chord();
            if (env.keys) forget_released_keys(state, *env.keys, watch_ms(clock, origin), c);
            // Both keys are read, as either one down keeps the watch at its pace; the buttons only
            // while both are held, as only then can they change the answer.
            const bool first = env.keys && modifier_down(*env.keys, c.first);
            const bool second = env.keys && modifier_down(*env.keys, c.second);
            pace.keys_read(first || second);
            const bool mouse = first && second && env.mouse && env.mouse->mouse_buttons().any();
            if (chord_pass(state, watch_ms(clock, origin), first, second, mouse)) (void)service->region_start();
        } else if (pending) {
            rested = false;
            std::this_thread::sleep_for(kRegionNoHookSleep);
        } else {
            rested = true;
            (void)rest->wait_past(rest_seen, input::kRestWait);
        }
        if (clock.now() - expiry_timer >= std::chrono::seconds(1)) {
            service->expire_region_capture();
            expiry_timer = clock.now();
        }
    }
    service->watch_changes({});
    service->region_cancel();
    if (hook) input::stop_keyboard_hook(*hook);
}

}  // namespace

void update_chord_state(ChordState& state, const input::KeyEvent& event, std::uint64_t now_ms,
                        input::ShortcutChord chord) {
    if (event.injected) return;
    if (event.released) {
        state.held.erase(event.vk);
    } else {
        state.held.insert(event.vk);
        if (!input::chord_modifier_code(event.vk, chord.first) && !input::chord_modifier_code(event.vk, chord.second))
            state.foreign = true;
    }
    set_complete(state, satisfied(state, chord), now_ms);
    if (state.held.empty()) state.foreign = false;
}

bool chord_pass(ChordState& state, std::uint64_t now_ms, bool first_down, bool second_down, bool mouse_down) {
    const bool both = first_down && second_down;
    if (both && mouse_down) state.clear();
    if (!both) state.complete = false;
    if (!both || state.foreign || state.fired || !state.complete) return false;
    const std::uint64_t held = now_ms >= state.complete_since ? now_ms - state.complete_since : 0;
    if (held < kRegionChordHoldMs) return false;
    state.fired = true;
    return true;
}

void forget_released_keys(ChordState& state, const platform::KeyStateReader& keys, std::uint64_t now_ms,
                          input::ShortcutChord chord) {
    if (std::erase_if(state.held, [&keys](std::uint32_t vk) { return !keys.is_key_down(vk); }) == 0) return;
    set_complete(state, satisfied(state, chord), now_ms);
    if (state.held.empty()) state.foreign = false;
}

void seed_held_keys(ChordState& state, const platform::KeyStateReader& keys, input::ShortcutChord chord,
                    std::uint64_t now_ms) {
    for (auto modifier : {chord.first, chord.second}) {
        if (modifier >= input::chord_modifiers.size()) continue;
        const auto& m = input::chord_modifiers[modifier];
        for (auto vk : {m.left_vk, m.right_vk})
            if (keys.is_key_down(vk)) update_chord_state(state, {vk, false, false}, now_ms, chord);
    }
}

std::unique_ptr<RegionShortcut> spawn_region_shortcut(RegionShortcutEnv env, std::shared_ptr<RegionService> service) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto rest = std::make_shared<WakeSignal>();
    auto [tx, rx] = input::key_event_channel(input::chord_key_slots);
    const input::KeyEventCloser closer = rx.closer();
    try {
        NamedThread thread("region-shortcut", [env = std::move(env), service, stop, rest, tx = std::move(tx),
                                               rx = std::move(rx)](std::stop_token) mutable {
            run_region_shortcut(env, service, stop, rest, std::move(tx), std::move(rx));
        });
        return std::make_unique<RegionShortcut>(std::move(stop), std::move(thread), [closer, rest] {
            closer.close();
            rest->notify();
        });
    } catch (const std::system_error&) {
        service->mark_region_shortcut_unavailable();
        return nullptr;
    }
}

}  // namespace brimvale::region
