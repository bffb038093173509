#pragma once
// One connection to the sound server on its own threaded main loop, shared by the microphone and
// speaker streams and the quick controls. Every call into libpulse holds the loop's lock.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>

namespace brimvale::platform {

inline constexpr auto kPulseOperationLimit = std::chrono::seconds(5);

class PulseLoop {
public:
    // `limit` bounds each operation on the server: all the waits of one operation (connecting, its
    // requests, a stream's start) end by the one deadline that `deadline()` gives at its start.
    explicit PulseLoop(std::chrono::milliseconds limit = kPulseOperationLimit)
        : m_loop(pa_threaded_mainloop_new()), m_limit(limit) {}
    ~PulseLoop() {
        if (!m_loop) return;
        pa_threaded_mainloop_stop(m_loop);
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_threaded_mainloop_free(m_loop);
    }
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    pa_threaded_mainloop* get() const { return m_loop; }

    // The end of an operation that starts now.
    pa_usec_t deadline() const {
        return pa_rtclock_now() + static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(m_limit).count());
    }

    // Connects on first use and again after the server went away; false without a server.
    bool ensure_connected(pa_usec_t deadline) {
        if (!m_loop) return false;
        if (!m_started) {
            if (pa_threaded_mainloop_start(m_loop) < 0) return false;
            m_started = true;
        }
        if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY) return true;
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Brimvale");
        if (!m_context) return false;
        pa_context_set_state_callback(
            m_context, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
            m_loop);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        wait_for(
            [&] {
                const auto state = pa_context_get_state(m_context);
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            deadline);
        return pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    pa_context* context() const { return m_context; }

    // Waits (lock held) until the operation is done; false on a time-out.
    bool finish(pa_operation* op, pa_usec_t deadline) {
        if (!op) return false;
        const bool done = wait_for([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
        if (!done) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

    // Waits (lock held, context made) until `settled()` holds, at most until the deadline; false on
    // a time-out. A timer on the loop ends the wait even when the server sends nothing at all.
    template <class Settled>
    bool wait_for(Settled settled, pa_usec_t deadline) {
        while (!settled()) {
            if (pa_rtclock_now() >= deadline) return false;
            pa_time_event* timer = pa_context_rttime_new(m_context, deadline, &PulseLoop::wake, m_loop);
            pa_threaded_mainloop_wait(m_loop);
            if (timer) pa_threaded_mainloop_get_api(m_loop)->time_free(timer);
        }
        return true;
    }

private:
    static void wake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    pa_threaded_mainloop* m_loop;
    std::chrono::milliseconds m_limit;
    pa_context* m_context = nullptr;
    bool m_started = false;
};

struct LoopLock {
    explicit LoopLock(const PulseLoop& loop) : m_loop(loop.get()) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;
    pa_threaded_mainloop* m_loop;
};

class AudioHost;
class SoundControl;
// The microphone and speaker, and the quick controls, over one shared connection.
std::shared_ptr<AudioHost> make_pulse_audio_host(std::shared_ptr<PulseLoop> loop);
std::shared_ptr<SoundControl> make_pulse_sound_control(std::shared_ptr<PulseLoop> loop);

}  // namespace brimvale::platform
