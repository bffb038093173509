// The quick controls' sound: the default sink's level and mute, the sinks and switching the
// default (moving the playing streams with it), and the sink inputs on the default sink as the
// per-app mixer. Levels are the server's slider scale (PA_VOLUME_NORM is 1.0).
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pulse_loop.h"
#include "platform/sound_control.h"

namespace brimvale::platform {

namespace {

struct SinkRow {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    pa_cvolume volume{};
    bool muted = false;
};

struct InputRow {
    std::uint32_t index = 0;
    std::uint32_t sink = 0;
    std::string app_name;
    std::optional<std::string> binary;
    bool system = false;
    bool has_volume = false;
    pa_cvolume volume{};
    bool muted = false;
};

std::optional<std::string> prop(const pa_proplist* list, const char* key) {
    const char* v = list ? pa_proplist_gets(list, key) : nullptr;
    return v ? std::optional<std::string>(v) : std::nullopt;
}

float level_of(const pa_cvolume& v) {
    return static_cast<float>(static_cast<double>(pa_cvolume_avg(&v)) / static_cast<double>(PA_VOLUME_NORM));
}

pa_cvolume scaled(const pa_cvolume& current, float level) {
    pa_cvolume out = current;
    const auto v = static_cast<pa_volume_t>(std::lround(static_cast<double>(level) * PA_VOLUME_NORM));
    pa_cvolume_set(&out, current.channels ? current.channels : 2, v);
    return out;
}

std::optional<std::uint32_t> index_of(const std::string& id) {
    std::uint32_t out = 0;
    const auto* end = id.data() + id.size();
    auto [p, ec] = std::from_chars(id.data(), end, out);
    if (id.empty() || ec != std::errc() || p != end) return std::nullopt;
    return out;
}

// Every operation takes its deadline before the loop's lock, and all its waits on the server end by
// it: one limit per operation, however many requests it makes.
class PulseSoundControl final : public SoundControl {
public:
    explicit PulseSoundControl(std::shared_ptr<PulseLoop> loop) : m_loop(std::move(loop)) {}

    Result<OutputLevel, SoundFault> default_output() override {
        const auto until = m_loop->deadline();
        LoopLock lock(*m_loop);
        BRIMVALE_TRY(auto sink, default_sink(until));
        return OutputLevel{level_of(sink.volume), sink.muted, sink.description};
    }

    Result<void, SoundFault> set_default_output_level(float level) override {
        const auto until = m_loop->deadline();
        LoopLock lock(*m_loop);
        BRIMVALE_TRY(auto sink, default_sink(until));
        const auto v = scaled(sink.volume, level);
        return ack([&](Ack* a) { return pa_context_set_sink_volume_by_index(m_loop->context(), sink.index, &v, on_ack, a); },
                   until);
    }

    Result<void, SoundFault> set_default_output_muted(bool muted) override {
        const auto until = m_loop->deadline();
        LoopLock lock(*m_loop);
        BRIMVALE_TRY(auto sink, default_sink(until));
        return ack([&](Ack* a) { return pa_context_set_sink_mute_by_index(m_loop->context(), sink.index, muted, on_ack, a); },
                   until);
    }

    Result<OutputList, SoundFault> outputs() override {
        const auto until = m_loop->deadline();
        LoopLock lock(*m_loop);
        if (!m_loop->ensure_connected(until)) return fail(SoundFault::failed);
        auto all = sinks(until);
        if (!all) return fail(SoundFault::failed);
        OutputList out;
        for (auto& s : *all) out.outputs.push_back({s.name, s.description});
        out.default_id = default_sink_name(until);
        return out;
    }

    Result<void, SoundFault> make_default_output(const std::string& id) override {
        const auto until = m_loop->deadline();
        LoopLock lock(*m_loop);
        if (!m_loop->ensure_connected(until)) return fail(SoundFault::failed);
        auto all = sinks(until);
        if (!all) return fail(SoundFault::failed);
        if (std::none_of(all->begin(), all->end(), [&](const SinkRow& s) { return s.name == id; }))
            return fail(SoundFault::no_device);
        const auto previous = default_sink_name(until);
        // Nothing is asked of the server once the limit has passed: a switch sent now would land
        // after the answer that it failed.
        if (pa_rtclock_now() >= until) return fail(SoundFault::failed);
        auto* context = m_loop->context();
        if (!ack([&](Ack* a) { return pa_context_set_default_sink(context, id.c_str(), on_ack, a); }, until)) {
            // An answer that did not come in time may still switch: the old default is asked back,
            // without a wait of its own, so the server restores it whenever it gets to it.
            if (previous && *previous != id)
                if (auto* op = pa_context_set_default_sink(context, previous->c_str(), nullptr, nullptr))
                    pa_operation_unref(op);
            return fail(SoundFault::failed);
        }
        // The server leaves streams where they are; the ones playing follow the new default where
        // they can. The moves go out together and share what is left of the limit. A stream that
        // refuses to move stays, and the switch itself has happened.
        if (auto playing = inputs(until)) {
            std::vector<Ack> acks(playing->size(), Ack{m_loop.get()});
            std::vector<pa_operation*> moves;
            for (std::size_t i = 0; i < playing->size(); ++i)
                moves.push_back(pa_context_move_sink_input_by_name(context, (*playing)[i].index, id.c_str(), on_ack, &acks[i]));
            // Each wait ends by the deadline; an operation not done by then is cancelled, so no
            // answer arrives for an Ack that is gone.
            for (auto* op : moves) (void)m_loop->finish(op, until);
        }
        return {};
    }

    Result<std::vector<SoundSession>, SoundFault> sessions() override {
        const auto until = m_loop->deadline();
        LoopLock lock(*m_loop);
        BRIMVALE_TRY(auto sink, default_sink(until));
        auto playing = inputs(until);
        if (!playing) return fail(SoundFault::failed);
        std::vector<SoundSession> out;
        for (auto& in : *playing) {
            if (in.sink != sink.index) continue;
            SoundSession s;
            s.id = std::to_string(in.index);
            s.display_name = in.app_name;
            s.process_path = in.binary;
            s.system = in.system;
            if (in.has_volume) s.level = level_of(in.volume);
            s.muted = in.muted;
            out.push_back(std::move(s));
        }
        return out;
    }

    Result<void, SoundFault> set_session_level(const std::string& id, float level) override {
        const auto until = m_loop->deadline();
        LoopLock lock(*m_loop);
        BRIMVALE_TRY(auto in, input(id, until));
        const auto v = scaled(in.volume, level);
        return ack([&](Ack* a) { return pa_context_set_sink_input_volume(m_loop->context(), in.index, &v, on_ack, a); },
                   until);
    }

    Result<void, SoundFault> set_session_muted(const std::string& id, bool muted) override {
        const auto until = m_loop->deadline();
        LoopLock lock(*m_loop);
        BRIMVALE_TRY(auto in, input(id, until));
        return ack([&](Ack* a) { return pa_context_set_sink_input_mute(m_loop->context(), in.index, muted, on_ack, a); },
                   until);
    }

private:
    struct Ack {
        PulseLoop* loop;
        bool ok = false;
    };

    static void on_ack(pa_context*, int success, void* p) {
        auto* a = static_cast<Ack*>(p);
        a->ok = success != 0;
        pa_threaded_mainloop_signal(a->loop->get(), 0);
    }

    // Lock held. Each call has its own answer slot: waiting releases the lock to other callers.
    template <class Make>
    Result<void, SoundFault> ack(Make make, pa_usec_t until) {
        Ack a{m_loop.get()};
        if (!m_loop->finish(make(&a), until) || !a.ok) return fail(SoundFault::failed);
        return {};
    }

    std::optional<std::string> default_sink_name(pa_usec_t until) {
        struct Q {
            PulseLoop* loop;
            std::optional<std::string> name;
        } q{m_loop.get(), {}};
        auto* op = pa_context_get_server_info(
            m_loop->context(),
            [](pa_context*, const pa_server_info* info, void* p) {
                auto* q = static_cast<Q*>(p);
                if (info && info->default_sink_name && *info->default_sink_name) q->name = info->default_sink_name;
                pa_threaded_mainloop_signal(q->loop->get(), 0);
            },
            &q);
        if (!m_loop->finish(op, until)) return std::nullopt;
        return q.name;
    }

    std::optional<std::vector<SinkRow>> sinks(pa_usec_t until) {
        struct Q {
            PulseLoop* loop;
            std::vector<SinkRow> rows;
        } q{m_loop.get(), {}};
        auto* op = pa_context_get_sink_info_list(
            m_loop->context(),
            [](pa_context*, const pa_sink_info* info, int eol, void* p) {
                auto* q = static_cast<Q*>(p);
                if (eol == 0 && info)
                    q->rows.push_back({info->index, info->name ? info->name : "",
                                       info->description ? info->description : "", info->volume, info->mute != 0});
                pa_threaded_mainloop_signal(q->loop->get(), 0);
            },
            &q);
        if (!m_loop->finish(op, until)) return std::nullopt;
        return std::move(q.rows);
    }

    std::optional<std::vector<InputRow>> inputs(pa_usec_t until) {
        struct Q {
            PulseLoop* loop;
            std::vector<InputRow> rows;
        } q{m_loop.get(), {}};
        auto* op = pa_context_get_sink_input_info_list(
            m_loop->context(),
            [](pa_context*, const pa_sink_input_info* info, int eol, void* p) {
                auto* q = static_cast<Q*>(p);
                if (eol == 0 && info) {
                    InputRow row;
                    row.index = info->index;
                    row.sink = info->sink;
                    row.app_name = prop(info->proplist, PA_PROP_APPLICATION_NAME).value_or("");
                    row.binary = prop(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
                    row.system = prop(info->proplist, PA_PROP_MEDIA_ROLE) == "event";
                    row.has_volume = info->has_volume != 0;
                    row.volume = info->volume;
                    row.muted = info->mute != 0;
                    q->rows.push_back(std::move(row));
                }
                pa_threaded_mainloop_signal(q->loop->get(), 0);
            },
            &q);
        if (!m_loop->finish(op, until)) return std::nullopt;
        return std::move(q.rows);
    }

    Result<SinkRow, SoundFault> default_sink(pa_usec_t until) {
        if (!m_loop->ensure_connected(until)) return fail(SoundFault::failed);
        auto name = default_sink_name(until);
        auto all = sinks(until);
        if (!all) return fail(SoundFault::failed);
        if (!name) return fail(SoundFault::no_device);
        for (auto& s : *all)
            if (s.name == *name) return s;
        return fail(SoundFault::no_device);
    }

    Result<InputRow, SoundFault> input(const std::string& id, pa_usec_t until) {
        if (!m_loop->ensure_connected(until)) return fail(SoundFault::failed);
        const auto index = index_of(id);
        if (!index) return fail(SoundFault::no_session);
        auto playing = inputs(until);
        if (!playing) return fail(SoundFault::failed);
        for (auto& in : *playing)
            if (in.index == *index) return in;
        return fail(SoundFault::no_session);
    }

    std::shared_ptr<PulseLoop> m_loop;
};

}  // namespace

std::shared_ptr<SoundControl> make_pulse_sound_control(std::shared_ptr<PulseLoop> loop) {
    return std::make_shared<PulseSoundControl>(std::move(loop));
}

std::shared_ptr<SoundControl> make_pulse_sound_control() { return make_pulse_sound_control(std::make_shared<PulseLoop>()); }

}  // namespace brimvale::platform
