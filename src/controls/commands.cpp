#include "controls/commands.h"

#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/deadline.h"

namespace brimvale::controls {

namespace {

std::string text_of(std::string text) { return text; }
template <class E>
    requires std::is_enum_v<E>
std::string text_of(E error) {
    return to_string(error);
}

// One backend call on the blocking pool: the task's text when it did not complete, the domain's
// text when the backend failed.
template <class F>
auto blocking(Runtime& rt, F&& work) {
    using R = std::invoke_result_t<F>;
    using T = typename R::value_type;
    auto done = rt.run_blocking(std::forward<F>(work));
    if (!done) return Result<T, Text>(std::unexpected(std::move(done.error().message)));
    if (!*done) return Result<T, Text>(std::unexpected(text_of(std::move(*done).error())));
    if constexpr (std::is_void_v<T>) return Result<T, Text>();
    else return Result<T, Text>(std::move(**done));
}

// A read that cannot fail, on the blocking pool.
template <class F>
Result<std::invoke_result_t<F>, Text> blocking_read(Runtime& rt, F&& work) {
    auto done = rt.run_blocking(std::forward<F>(work));
    if (!done) return std::unexpected(std::move(done.error().message));
    return std::move(*done);
}

// A step's result if it ended by the deadline; none while it still runs.
template <class T>
std::optional<T> in_time(std::future<T>& step, const Deadline& deadline) {
    if (step.wait_until(deadline.end()) != std::future_status::ready) return std::nullopt;
    return step.get();
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ControlsSnapshot& s) {
    using J = nlohmann::ordered_json;
    j = J::object();
    j["volume"] = s.volume ? J(*s.volume) : J(nullptr);
    j["volume_error"] = s.volume_error ? J(*s.volume_error) : J(nullptr);
    j["radios"] = s.radios;
    j["radios_error"] = s.radios_error ? J(*s.radios_error) : J(nullptr);
    j["dark"] = s.dark ? J(*s.dark) : J(nullptr);
    j["network"] = s.network;
    j["airplane"] = s.airplane ? J(*s.airplane) : J(nullptr);
    j["energy_saver"] = s.energy_saver ? J(*s.energy_saver) : J(nullptr);
    j["has_battery"] = s.has_battery ? J(*s.has_battery) : J(nullptr);
    j["display"] = s.display;
}

Result<ControlsSnapshot, Text> controls_state_within(Runtime& rt, const Controls& c, std::chrono::milliseconds limit) {
    const Deadline deadline(limit);
    auto volume = rt.submit_blocking([b = c.audio] { return b->state(); });
    auto radios = rt.submit_blocking([b = c.radio] { return b->states(); });
    auto dark = rt.submit_blocking([b = c.theme] { return b->is_dark(); });
    auto network = rt.submit_blocking([b = c.network] { return b->status(); });
    auto airplane = rt.submit_blocking([b = c.airplane] { return b->is_on(); });
    auto energy = rt.submit_blocking([b = c.energy] { return b->state(); });
    auto display = rt.submit_blocking([b = c.display] { return b->state(); });
    // Every read is awaited, up to the one limit, before any is looked at.
    auto v = in_time(volume, deadline);
    auto r = in_time(radios, deadline);
    auto d = in_time(dark, deadline);
    auto n = in_time(network, deadline);
    auto a = in_time(airplane, deadline);
    auto e = in_time(energy, deadline);
    auto s = in_time(display, deadline);

    // A read that missed the limit gives its tile's unavailable state.
    ControlsSnapshot out;
    if (v && !*v) return fail(std::move(v->error().message));
    if (!v) out.volume_error = to_string(ControlsError::failed);
    else if (**v) out.volume = std::move(***v);
    else out.volume_error = to_string((*v)->error());
    if (r && !*r) return fail(std::move(r->error().message));
    if (!r) out.radios_error = to_string(RadioError::failed);
    else if (**r) out.radios = std::move(***r);
    else out.radios_error = to_string((*r)->error());
    if (e && !*e) return fail(std::move(e->error().message));
    if (e && !(*e)->plans.empty()) out.energy_saver = (*e)->energy_saver_on;
    out.has_battery = e ? (*e)->has_battery : std::nullopt;
    if (d && !*d) return fail(std::move(d->error().message));
    if (d) out.dark = **d;
    if (n && !*n) return fail(std::move(n->error().message));
    if (n) out.network = std::move(**n);
    if (a && !*a) return fail(std::move(a->error().message));
    if (a && **a) out.airplane = ***a;
    if (s && !*s) return fail(std::move(s->error().message));
    if (s) out.display = **s;
    return out;
}

Result<void, Text> volume_set(Runtime& rt, std::shared_ptr<AudioEndpoint> audio, float volume) {
    return blocking(rt, [audio, volume] { return audio->set_volume(volume); });
}

Result<void, Text> mute_set(Runtime& rt, std::shared_ptr<AudioEndpoint> audio, bool muted) {
    return blocking(rt, [audio, muted] { return audio->set_muted(muted); });
}

Result<std::vector<AudioDevice>, Text> audio_outputs(Runtime& rt, const Controls& c) {
    return blocking(rt, [b = c.outputs] { return b->list(); });
}

Result<void, Text> audio_output_set(Runtime& rt, const Controls& c, std::string id) {
    return blocking(rt, [b = c.outputs, id = std::move(id)] { return b->set_default(id); });
}

Result<std::vector<MixerSession>, Text> mixer_list(Runtime& rt, const Controls& c) {
    return blocking(rt, [b = c.mixer] { return b->sessions(); });
}

Result<void, Text> mixer_set_volume(Runtime& rt, const Controls& c, std::string id, float volume) {
    return blocking(rt, [b = c.mixer, id = std::move(id), volume] { return b->set_volume(id, volume); });
}

Result<void, Text> mixer_set_mute(Runtime& rt, const Controls& c, std::string id, bool muted) {
    return blocking(rt, [b = c.mixer, id = std::move(id), muted] { return b->set_muted(id, muted); });
}

Result<void, Text> radio_set(Runtime& rt, std::shared_ptr<RadioControl> radio, RadioName name, bool on) {
    return blocking(rt, [radio, name, on] { return radio->set(name, on); });
}

Result<void, Text> airplane_set(Runtime& rt, const Controls& c, bool on) {
    return blocking(rt, [b = c.airplane, on] { return b->set(on); });
}

Result<WifiScan, Text> wifi_scan(Runtime& rt, const Controls& c) {
    return blocking(rt, [b = c.wifi] { return b->scan(); });
}

Result<void, Text> wifi_connect(Runtime& rt, const Controls& c, std::string ssid, std::optional<std::string> password) {
    auto checked = check_wifi_password(std::move(password));
    if (!checked) return fail(std::move(checked.error()));
    // Shared so that the step stays copyable; the last owner wipes the text.
    std::shared_ptr<SecretString> secret;
    if (*checked) secret = std::make_shared<SecretString>(std::move(**checked));
    if (auto named = check_wifi_ssid(ssid); !named) return fail(std::move(named.error()));
    return blocking(rt, [b = c.wifi, ssid = std::move(ssid), secret] { return b->connect(ssid, secret.get()); });
}

Result<void, Text> wifi_disconnect(Runtime& rt, const Controls& c) {
    return blocking(rt, [b = c.wifi] { return b->disconnect(); });
}

Result<std::vector<BluetoothDevice>, Text> bluetooth_devices(Runtime& rt, const Controls& c, bool discover) {
    return blocking_read(rt, [b = c.bluetooth, discover] { return discover ? b->nearby_devices() : b->paired_devices(); });
}

Result<void, Text> bluetooth_pair(Runtime& rt, const Controls& c, std::string id) {
    return blocking(rt, [b = c.bluetooth, id = std::move(id)] { return b->pair(id); });
}

Result<void, Text> bluetooth_unpair(Runtime& rt, const Controls& c, std::string id) {
    return blocking(rt, [b = c.bluetooth, id = std::move(id)] { return b->unpair(id); });
}

Result<void, Text> display_set_mode(Runtime& rt, const Controls& c, ProjectMode mode) {
    return blocking(rt, [b = c.display, mode] { return b->set_mode(mode); });
}

Result<void, Text> dark_set(Runtime& rt, std::shared_ptr<ThemeControl> theme, bool dark) {
    return blocking(rt, [theme, dark] { return theme->set_dark(dark); });
}

Result<EnergyState, Text> energy_state(Runtime& rt, const Controls& c) {
    return blocking_read(rt, [b = c.energy] { return b->state(); });
}

Result<void, Text> energy_set_plan(Runtime& rt, const Controls& c, std::string id) {
    return blocking(rt, [b = c.energy, id = std::move(id)] { return b->set_plan(id); });
}

Result<void, Text> energy_saver_set(Runtime& rt, const Controls& c, bool on) {
    return blocking(rt, [b = c.energy, on] { return b->set_energy_saver(on); });
}

}  // namespace brimvale::controls
