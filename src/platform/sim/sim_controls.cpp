#include "platform/sim/sim_controls.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "base/text.h"
#include "platform/facilities.h"

namespace brimvale::platform::sim {

namespace {

using nlohmann::json;

constexpr const char* kOperations[] = {
    "sound.default_output", "sound.set_level",    "sound.set_muted",      "sound.outputs",
    "sound.make_default",   "sound.sessions",     "sound.set_session_level", "sound.set_session_muted",
    "radios.access",        "radios.list",        "radios.set",           "airplane.read",
    "airplane.set",         "wifi.access",        "wifi.adapter",         "wifi.scan",
    "wifi.connected",       "wifi.connect",       "wifi.disconnect",      "bluetooth.find",
    "bluetooth.lookup",     "bluetooth.pair",     "bluetooth.unpair",     "display.topology",
    "display.paths",        "display.apply",      "theme.read",           "theme.write",
    "network.profile",      "power.status",       "power.active",         "power.enumerate",
    "power.name",           "power.set_active",   "power.write_threshold",
};

// Readers that take a value of the wrong type as unreadable: the state is the test's to garble.
const json* member(const json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}
std::optional<std::string> text_field(const json& j, const char* key) {
    const auto* v = member(j, key);
    return v && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}
std::optional<bool> flag(const json& j, const char* key) {
    const auto* v = member(j, key);
    return v && v->is_boolean() ? std::optional(v->get<bool>()) : std::nullopt;
}
std::optional<double> number(const json& j, const char* key) {
    const auto* v = member(j, key);
    return v && v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
}
std::optional<std::int64_t> integer(const json& j, const char* key) {
    const auto* v = member(j, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<std::int64_t>();
}
std::optional<int> small_int(const json& j, const char* key) {
    auto v = integer(j, key);
    if (!v || *v < -1000000 || *v > 1000000) return std::nullopt;
    return static_cast<int>(*v);
}
json& list(json& section, const char* key) {
    if (!section.is_object()) section = json::object();
    auto& v = section[key];
    if (!v.is_array()) v = json::array();
    return v;
}

std::string guid_text(const SchemeGuid& g) {
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

std::optional<SchemeGuid> guid_from(const std::string& t) {
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    if (t.size() != 36 ||
        std::sscanf(t.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &b[6], &b[7]) != 11)
        return std::nullopt;
    SchemeGuid g{d1, static_cast<std::uint16_t>(d2), static_cast<std::uint16_t>(d3), {}};
    for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<std::uint8_t>(b[i]);
    return g;
}

}  // namespace

json SimControls::default_state() {
    return json{
        {"sound",
         {{"available", true},
          {"default", "speakers"},
          {"outputs",
           json::array({{{"id", "speakers"}, {"name", "Speakers (Realtek Audio)"}, {"volume", 0.5}, {"muted", false}},
                        {{"id", "headset"}, {"name", "USB Headset"}, {"volume", 0.35}, {"muted", false}},
                        {{"id", "hdmi"}, {"name", "DELL U2720Q (HDMI)"}, {"volume", 1.0}, {"muted", false}}})},
          {"sessions",
           json::array({{{"id", "session-music"}, {"name", ""}, {"process", "/usr/bin/spotify"}, {"volume", 0.8},
                         {"muted", false}, {"output", "speakers"}},
                        {{"id", "session-browser"}, {"name", "Firefox"}, {"process", "/usr/lib/firefox/firefox"},
                         {"volume", 1.0}, {"muted", false}, {"output", "speakers"}},
                        {{"id", "session-system"}, {"name", ""}, {"system", true}, {"volume", 0.6}, {"muted", false},
                         {"output", "speakers"}}})}}},
        {"radios", {{"access", 1}, {"list", json::array({{{"kind", 1}, {"state", 1}}, {{"kind", 3}, {"state", 1}}})}}},
        {"airplane", {{"available", true}, {"on", false}, {"stuck", false}}},
        {"wifi",
         {{"access", 1},
          {"adapter", true},
          {"connected", "Home"},
          {"networks",
           json::array({{{"ssid", "Home"}, {"bars", 4}, {"auth", 4}, {"password", "correct horse"}, {"known", true}},
                        {{"ssid", "Home"}, {"bars", 2}, {"auth", 4}, {"password", "correct horse"}, {"known", true}},
                        {{"ssid", "CoffeeShop"}, {"bars", 3}, {"auth", 0}},
                        {{"ssid", "Neighbour 5G"}, {"bars", 2}, {"auth", 4}, {"password", "letmein123"}, {"known", false}},
                        {{"ssid", ""}, {"bars", 1}, {"auth", 4}}})}}},
        {"bluetooth",
         {{"paired",
           json::array({{{"id", "Bluetooth#Bluetooth00:11:22:33:44:55-aa:bb:cc:dd:ee:01"}, {"name", "WH-1000XM4"},
                         {"connected", true}, {"low_energy", false}},
                        {{"id", "BluetoothLE#BluetoothLE00:11:22:33:44:55-aa:bb:cc:dd:ee:02"}, {"name", "MX Master 3"},
                         {"connected", false}, {"low_energy", true}}})},
          {"nearby",
           json::array({{{"id", "Bluetooth#Bluetooth00:11:22:33:44:55-aa:bb:cc:dd:ee:03"}, {"name", "JBL Flip 5"},
                         {"connected", false}, {"low_energy", false}}})}}},
        {"display",
         {{"topology", 4},
          {"refuse", false},
          {"paths", json::array({{{"adapter", 1}, {"target", 1}, {"available", true}},
                                 {{"adapter", 1}, {"target", 2}, {"available", true}},
                                 {{"adapter", 1}, {"target", 1}, {"available", true}}})}}},
        {"theme", {{"dark", false}, {"writable", true}}},
        {"network",
         {{"profile",
           {{"name", "Home"},
            {"adapter", true},
            {"iana_type", 71},
            {"inbound_bps", 866700000},
            {"wlan", true},
            {"wwan", false},
            {"ssid", "Home"},
            {"connectivity", 3}}}}},
        {"power",
         {{"battery_flag", 0},
          {"status_flag", 0},
          {"active", "381b4222-f694-41f0-9685-ff5bb260df2e"},
          {"refuse", false},
          {"schemes", json::array({{{"id", "381b4222-f694-41f0-9685-ff5bb260df2e"}, {"name", "Balanced"}},
                                   {{"id", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"}, {"name", "High performance"}},
                                   {{"id", "a1841308-3541-4fab-bc81-f71556f20b4a"}, {"name", "Power saver"}}})},
          {"thresholds", json::object()}}},
    };
}

bool SimControls::is_operation(const std::string& name) {
    return std::find(std::begin(kOperations), std::end(kOperations), name) != std::end(kOperations);
}

SimControls::SimControls(json state) : m_state(default_state()) {
    if (state.is_object()) replace_sections(state);
}

SimControls::~SimControls() {
    std::lock_guard lock(m_mutex);
    m_closing = true;
    m_released.notify_all();
}

json SimControls::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool SimControls::replace_sections(const json& sections) {
    if (!sections.is_object()) return false;
    for (const auto& [key, value] : sections.items()) {
        const bool known = std::any_of(std::begin(kSections), std::end(kSections), [&](const char* s) { return key == s; });
        if (!known || !value.is_object()) return false;
    }
    std::lock_guard lock(m_mutex);
    for (const auto& [key, value] : sections.items()) m_state[key] = value;
    return true;
}

json SimControls::journal() const {
    std::lock_guard lock(m_mutex);
    return m_journal;
}

void SimControls::set_fault(const std::string& operation, std::optional<SimFault> fault) {
    std::lock_guard lock(m_mutex);
    if (fault) m_faults[operation] = *fault;
    else m_faults.erase(operation);
    m_released.notify_all();
}

void SimControls::release_stalls() {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_faults, [](const auto& f) { return f.second == SimFault::stall; });
    ++m_release_count;
    m_released.notify_all();
}

std::size_t SimControls::stalled_calls() const {
    std::lock_guard lock(m_mutex);
    return m_stalled;
}

bool SimControls::enter(std::unique_lock<std::mutex>& lock, const char* operation) {
    auto it = m_faults.find(operation);
    if (it == m_faults.end()) return true;
    switch (it->second) {
        case SimFault::fail: return false;
        case SimFault::abort: throw std::runtime_error(std::string("simulated fault in ") + operation);
        case SimFault::stall: {
            const auto seen = m_release_count;
            ++m_stalled;
            m_released.wait(lock, [&] { return m_closing || m_release_count != seen || !m_faults.contains(operation); });
            --m_stalled;
            return !m_closing;
        }
    }
    return true;
}

void SimControls::note(json entry) {
    // The journal is for tests to read back; a long-running harness keeps its last entries only.
    if (m_journal.size() >= 10000) m_journal.erase(m_journal.begin());
    m_journal.push_back(std::move(entry));
}

json* SimControls::default_sink() {
    auto& sound = m_state["sound"];
    const auto id = text_field(sound, "default");
    if (!id) return nullptr;
    for (auto& o : list(sound, "outputs"))
        if (text_field(o, "id") == id && flag(o, "active").value_or(true)) return &o;
    return nullptr;
}

// ---- sound ----

#define SIM_ENTER(op, failure)                  \
    std::unique_lock lock(m_mutex);             \
    if (!enter(lock, op)) return failure

Result<OutputLevel, SoundFault> SimControls::default_output() {
    SIM_ENTER("sound.default_output", fail(SoundFault::failed));
    if (!flag(m_state["sound"], "available").value_or(true)) return fail(SoundFault::failed);
    auto* sink = default_sink();
    if (!sink) return fail(SoundFault::no_device);
    auto level = number(*sink, "volume");
    auto muted = flag(*sink, "muted");
    if (!level || !muted) return fail(SoundFault::failed);
    return OutputLevel{static_cast<float>(*level), *muted, text_field(*sink, "name").value_or("")};
}

Result<void, SoundFault> SimControls::set_default_output_level(float level) {
    SIM_ENTER("sound.set_level", fail(SoundFault::failed));
    if (!flag(m_state["sound"], "available").value_or(true)) return fail(SoundFault::failed);
    auto* sink = default_sink();
    if (!sink) return fail(SoundFault::no_device);
    (*sink)["volume"] = level;
    note({{"op", "volume_set"}, {"output", (*sink)["id"]}, {"volume", level}});
    return {};
}

Result<void, SoundFault> SimControls::set_default_output_muted(bool muted) {
    SIM_ENTER("sound.set_muted", fail(SoundFault::failed));
    if (!flag(m_state["sound"], "available").value_or(true)) return fail(SoundFault::failed);
    auto* sink = default_sink();
    if (!sink) return fail(SoundFault::no_device);
    (*sink)["muted"] = muted;
    note({{"op", "mute_set"}, {"output", (*sink)["id"]}, {"muted", muted}});
    return {};
}

Result<OutputList, SoundFault> SimControls::outputs() {
    SIM_ENTER("sound.outputs", fail(SoundFault::failed));
    auto& sound = m_state["sound"];
    if (!flag(sound, "available").value_or(true)) return fail(SoundFault::failed);
    OutputList out;
    for (const auto& o : list(sound, "outputs")) {
        if (!flag(o, "active").value_or(true)) continue;
        if (auto id = text_field(o, "id")) out.outputs.push_back({*id, text_field(o, "name").value_or("")});
    }
    if (default_sink()) out.default_id = text_field(sound, "default");
    return out;
}

Result<void, SoundFault> SimControls::make_default_output(const std::string& id) {
    SIM_ENTER("sound.make_default", fail(SoundFault::failed));
    auto& sound = m_state["sound"];
    if (!flag(sound, "available").value_or(true)) return fail(SoundFault::failed);
    const auto& outs = list(sound, "outputs");
    const bool found = std::any_of(outs.begin(), outs.end(), [&](const json& o) {
        return text_field(o, "id") == id && flag(o, "active").value_or(true);
    });
    if (!found) return fail(SoundFault::no_device);
    sound["default"] = id;
    for (auto& s : list(sound, "sessions")) s["output"] = id;
    note({{"op", "audio_output_set"}, {"output", id}});
    return {};
}

Result<std::vector<SoundSession>, SoundFault> SimControls::sessions() {
    SIM_ENTER("sound.sessions", fail(SoundFault::failed));
    auto& sound = m_state["sound"];
    if (!flag(sound, "available").value_or(true)) return fail(SoundFault::failed);
    auto* sink = default_sink();
    if (!sink) return fail(SoundFault::failed);
    const auto sink_id = text_field(*sink, "id");
    std::vector<SoundSession> out;
    for (const auto& s : list(sound, "sessions")) {
        if (text_field(s, "output").value_or(*sink_id) != *sink_id) continue;
        auto id = text_field(s, "id");
        if (!id) continue;
        SoundSession row;
        row.id = *id;
        row.display_name = text_field(s, "name").value_or("");
        row.process_path = text_field(s, "process");
        row.system = flag(s, "system").value_or(false);
        row.expired = flag(s, "expired").value_or(false);
        if (auto v = number(s, "volume")) row.level = static_cast<float>(*v);
        row.muted = flag(s, "muted");
        out.push_back(std::move(row));
    }
    return out;
}

Result<void, SoundFault> SimControls::set_session_level(const std::string& id, float level) {
    SIM_ENTER("sound.set_session_level", fail(SoundFault::failed));
    for (auto& s : list(m_state["sound"], "sessions")) {
        if (text_field(s, "id") != id || flag(s, "expired").value_or(false)) continue;
        s["volume"] = level;
        note({{"op", "mixer_set_volume"}, {"session", id}, {"volume", level}});
        return {};
    }
    return fail(SoundFault::no_session);
}

Result<void, SoundFault> SimControls::set_session_muted(const std::string& id, bool muted) {
    SIM_ENTER("sound.set_session_muted", fail(SoundFault::failed));
    for (auto& s : list(m_state["sound"], "sessions")) {
        if (text_field(s, "id") != id || flag(s, "expired").value_or(false)) continue;
        s["muted"] = muted;
        note({{"op", "mixer_set_mute"}, {"session", id}, {"muted", muted}});
        return {};
    }
    return fail(SoundFault::no_session);
}

// ---- radios and airplane mode ----

Result<int, std::string> SimControls::request_access() {
    SIM_ENTER("radios.access", fail(std::string("radio access failed")));
    return small_int(m_state["radios"], "access").value_or(1);
}

Result<std::vector<RadioInfo>, std::string> SimControls::radios(const Deadline&) {
    SIM_ENTER("radios.list", fail(std::string("radio list failed")));
    std::vector<RadioInfo> out;
    for (const auto& r : list(m_state["radios"], "list"))
        out.push_back({small_int(r, "kind"), small_int(r, "state"), std::to_string(out.size())});
    return out;
}

Result<int, std::string> SimControls::set_radio(const std::string& key, bool on, const Deadline&) {
    SIM_ENTER("radios.set", fail(std::string("radio switch failed")));
    auto& radios = m_state["radios"];
    auto& all = list(radios, "list");
    std::size_t index = 0;
    const auto* end = key.data() + key.size();
    const auto parsed = std::from_chars(key.data(), end, index);
    if (parsed.ec != std::errc() || parsed.ptr != end || index >= all.size()) return fail(std::string("no such radio"));
    const int status = small_int(radios, "set_status").value_or(1);
    if (status != 1) return status;
    all[index]["state"] = on ? 1 : 2;
    note({{"op", "radio_set"}, {"index", index}, {"kind", all[index].value("kind", json())}, {"on", on}});
    return status;
}

Result<std::optional<bool>, std::string> SimControls::radios_enabled(const Deadline&) {
    {
        std::lock_guard lock(m_mutex);
        if (!flag(m_state["airplane"], "available").value_or(true)) return std::optional<bool>();
    }
    SIM_ENTER("airplane.read", fail(std::string("radio state unreadable")));
    return std::optional<bool>(!flag(m_state["airplane"], "on").value_or(false));
}

Result<std::optional<bool>, std::string> SimControls::set_radios_enabled(bool enabled, const Deadline& deadline) {
    {
        std::lock_guard lock(m_mutex);
        if (!flag(m_state["airplane"], "available").value_or(true)) return std::optional<bool>();
    }
    {
        SIM_ENTER("airplane.set", fail(std::string("radio state refused")));
        auto& airplane = m_state["airplane"];
        note({{"op", "airplane_set"}, {"on", !enabled}});
        // A stuck switch accepts the call and keeps its state.
        if (!flag(airplane, "stuck").value_or(false)) airplane["on"] = !enabled;
    }
    return radios_enabled(deadline);
}

// ---- Wi-Fi ----

Result<int, std::string> SimControls::wifi_access() {
    SIM_ENTER("wifi.access", fail(std::string("wifi access failed")));
    return small_int(m_state["wifi"], "access").value_or(1);
}

Result<bool, std::string> SimControls::has_adapter() {
    SIM_ENTER("wifi.adapter", fail(std::string("adapter list failed")));
    return flag(m_state["wifi"], "adapter").value_or(true);
}

Result<std::vector<WifiReportEntry>, std::string> SimControls::scan() {
    SIM_ENTER("wifi.scan", fail(std::string("scan failed")));
    std::vector<WifiReportEntry> out;
    for (const auto& n : list(m_state["wifi"], "networks")) {
        WifiReportEntry e;
        e.access_point = std::to_string(out.size());
        e.ssid = text_field(n, "ssid");
        if (auto bars = integer(n, "bars"); bars && *bars >= 0 && *bars <= 255) e.bars = static_cast<std::uint32_t>(*bars);
        e.auth = small_int(n, "auth");
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<std::string> SimControls::connected_ssid() {
    SIM_ENTER("wifi.connected", std::nullopt);
    return text_field(m_state["wifi"], "connected");
}

Result<int, std::string> SimControls::connect(const std::string& access_point, const std::string& ssid,
                                              std::optional<std::string_view> password) {
    SIM_ENTER("wifi.connect", fail(std::string("connect failed")));
    auto& wifi = m_state["wifi"];
    auto& nets = list(wifi, "networks");
    std::size_t report_index = 0;
    const auto* end = access_point.data() + access_point.size();
    const auto parsed = std::from_chars(access_point.data(), end, report_index);
    // An access point that is gone, or now another network, is not joined.
    if (parsed.ec != std::errc() || parsed.ptr != end || report_index >= nets.size() ||
        text_field(nets[report_index], "ssid") != ssid) {
        note({{"op", "wifi_connect"}, {"ssid", ssid}, {"with_password", password.has_value()}, {"status", 4}});
        return 4;
    }
    auto& net = nets[report_index];
    int status = 1;
    if (auto forced = small_int(wifi, "connect_status")) {
        status = *forced;
    } else {
        const auto auth = small_int(net, "auth");
        const bool open = auth && (*auth == 0 || *auth == 2);
        if (open) {
            // A password is for a secured network: an open one is not joined with it.
            if (password) status = 4;
        } else if (password) {
            status = text_field(net, "password") == std::string(*password) ? 1 : 3;
        } else {
            status = flag(net, "known").value_or(false) ? 1 : 3;
        }
    }
    // Only whether a password came is written down, never the password.
    note({{"op", "wifi_connect"}, {"ssid", ssid}, {"index", report_index}, {"with_password", password.has_value()}, {"status", status}});
    if (status == 1) {
        wifi["connected"] = ssid;
        if (password) net["known"] = true;
    }
    return status;
}

Result<void, std::string> SimControls::disconnect() {
    SIM_ENTER("wifi.disconnect", fail(std::string("disconnect failed")));
    m_state["wifi"]["connected"] = nullptr;
    note({{"op", "wifi_disconnect"}});
    return {};
}

// ---- Bluetooth ----

std::optional<std::vector<BluetoothEntry>> SimControls::find(bool low_energy, bool paired) {
    SIM_ENTER("bluetooth.find", std::nullopt);
    std::vector<BluetoothEntry> out;
    for (const auto& d : list(m_state["bluetooth"], paired ? "paired" : "nearby")) {
        if (flag(d, "low_energy").value_or(false) != low_energy) continue;
        out.push_back({text_field(d, "id"), text_field(d, "name"), flag(d, "connected")});
    }
    return out;
}

bool SimControls::lookup(const std::string& id) {
    SIM_ENTER("bluetooth.lookup", false);
    auto& bt = m_state["bluetooth"];
    for (const char* group : {"paired", "nearby"})
        for (const auto& d : list(bt, group))
            if (text_field(d, "id") == id) return true;
    return false;
}

Result<PairOutcome, std::string> SimControls::pair(const std::string& id) {
    SIM_ENTER("bluetooth.pair", fail(std::string("pairing failed")));
    auto& bt = m_state["bluetooth"];
    auto& paired = list(bt, "paired");
    if (std::any_of(paired.begin(), paired.end(), [&](const json& d) { return text_field(d, "id") == id; }))
        return PairOutcome{3};
    const int status = small_int(bt, "pair_status").value_or(0);
    const bool connects = flag(bt, "pair_connects").value_or(true);
    note({{"op", "bluetooth_pair"}, {"id", id}, {"status", status}});
    if (status != 0) return PairOutcome{status};
    auto& nearby = list(bt, "nearby");
    for (auto it = nearby.begin(); it != nearby.end(); ++it) {
        if (text_field(*it, "id") != id) continue;
        paired.push_back(*it);
        nearby.erase(it);
        break;
    }
    return PairOutcome{status, connects};
}

Result<int, std::string> SimControls::unpair(const std::string& id) {
    SIM_ENTER("bluetooth.unpair", fail(std::string("unpairing failed")));
    auto& bt = m_state["bluetooth"];
    auto& paired = list(bt, "paired");
    auto it = std::find_if(paired.begin(), paired.end(), [&](const json& d) { return text_field(d, "id") == id; });
    if (it == paired.end()) return 1;
    const int status = small_int(bt, "unpair_status").value_or(0);
    note({{"op", "bluetooth_unpair"}, {"id", id}, {"status", status}});
    if (status == 0) paired.erase(it);
    return status;
}

// ---- display ----

std::optional<std::uint32_t> SimControls::current_topology() {
    SIM_ENTER("display.topology", std::nullopt);
    auto t = integer(m_state["display"], "topology");
    if (!t || *t < 0 || *t > 0xFFFFFFFF) return std::nullopt;
    return static_cast<std::uint32_t>(*t);
}

std::optional<std::vector<DisplayPath>> SimControls::all_paths() {
    SIM_ENTER("display.paths", std::nullopt);
    std::vector<DisplayPath> out;
    for (const auto& p : list(m_state["display"], "paths")) {
        DisplayPath path;
        path.adapter = static_cast<std::uint64_t>(integer(p, "adapter").value_or(0));
        path.target = static_cast<std::uint32_t>(integer(p, "target").value_or(0));
        path.available = flag(p, "available").value_or(false);
        out.push_back(path);
    }
    return out;
}

bool SimControls::apply_topology(std::uint32_t topology) {
    SIM_ENTER("display.apply", false);
    auto& display = m_state["display"];
    note({{"op", "display_set_mode"}, {"topology", topology}});
    if (flag(display, "refuse").value_or(false)) return false;
    display["topology"] = topology;
    return true;
}

// ---- colour scheme ----

std::optional<bool> SimControls::is_dark() {
    SIM_ENTER("theme.read", std::nullopt);
    return flag(m_state["theme"], "dark");
}

bool SimControls::set_dark(bool dark) {
    SIM_ENTER("theme.write", false);
    auto& theme = m_state["theme"];
    if (!flag(theme, "writable").value_or(true)) return false;
    theme["dark"] = dark;
    note({{"op", "dark_set"}, {"dark", dark}});
    return true;
}

// ---- network ----

std::optional<ConnectionProfile> SimControls::internet_profile() {
    SIM_ENTER("network.profile", std::nullopt);
    const auto* p = member(m_state["network"], "profile");
    if (!p || !p->is_object()) return std::nullopt;
    ConnectionProfile c;
    c.profile_name = text_field(*p, "name");
    c.adapter_readable = flag(*p, "adapter").value_or(false);
    if (auto t = integer(*p, "iana_type"); t && *t >= 0 && *t <= 0xFFFFFFFF) c.iana_type = static_cast<std::uint32_t>(*t);
    if (auto s = integer(*p, "inbound_bps"); s && *s >= 0) c.inbound_bps = static_cast<std::uint64_t>(*s);
    c.wlan = flag(*p, "wlan").value_or(false);
    c.wwan = flag(*p, "wwan").value_or(false);
    c.ssid = text_field(*p, "ssid");
    c.connectivity = small_int(*p, "connectivity");
    return c;
}

// ---- power ----

std::optional<PowerStatus> SimControls::power_status() {
    SIM_ENTER("power.status", std::nullopt);
    auto& power = m_state["power"];
    return PowerStatus{static_cast<std::uint8_t>(integer(power, "battery_flag").value_or(128) & 0xFF),
                       static_cast<std::uint8_t>(integer(power, "status_flag").value_or(0) & 0xFF)};
}

std::optional<SchemeGuid> SimControls::active_scheme() {
    SIM_ENTER("power.active", std::nullopt);
    auto id = text_field(m_state["power"], "active");
    return id ? guid_from(*id) : std::nullopt;
}

std::optional<SchemeGuid> SimControls::enumerate(std::uint32_t index) {
    SIM_ENTER("power.enumerate", std::nullopt);
    auto& schemes = list(m_state["power"], "schemes");
    if (index >= schemes.size()) return std::nullopt;
    auto id = text_field(schemes[index], "id");
    return id ? guid_from(*id) : std::nullopt;
}

std::optional<std::u16string> SimControls::friendly_name(const SchemeGuid& scheme) {
    SIM_ENTER("power.name", std::nullopt);
    const auto id = guid_text(scheme);
    for (const auto& s : list(m_state["power"], "schemes")) {
        if (text_field(s, "id") != id) continue;
        auto name = text_field(s, "name");
        return name ? std::optional(utf8_to_utf16(*name)) : std::nullopt;
    }
    return std::nullopt;
}

bool SimControls::set_active(const SchemeGuid& scheme) {
    SIM_ENTER("power.set_active", false);
    auto& power = m_state["power"];
    const auto id = guid_text(scheme);
    note({{"op", "power_set_active"}, {"id", id}});
    if (flag(power, "refuse").value_or(false)) return false;
    power["active"] = id;
    return true;
}

bool SimControls::write_saver_threshold(const SchemeGuid& scheme, std::uint32_t percent) {
    SIM_ENTER("power.write_threshold", false);
    auto& power = m_state["power"];
    const auto id = guid_text(scheme);
    note({{"op", "power_write_saver_threshold"}, {"id", id}, {"percent", percent}});
    if (!power["thresholds"].is_object()) power["thresholds"] = json::object();
    power["thresholds"][id] = percent;
    // The battery is below 100 % and above 30 %: a threshold of 100 turns the saver on at once.
    const auto flags = integer(power, "status_flag").value_or(0);
    power["status_flag"] = percent >= 100 ? (flags | 1) : (flags & ~std::int64_t{1});
    return true;
}

#undef SIM_ENTER

}  // namespace brimvale::platform::sim

namespace brimvale::platform::sim {

void fill_controls_slots(Facilities& f, const std::shared_ptr<SimControls>& c) {
    f.sound_control = c;
    f.radios = c;
    f.airplane = c;
    f.wifi = std::shared_ptr<WifiSystem>(c, &c->wifi());
    f.bluetooth = c;
    f.display_config = c;
    f.color_scheme = c;
    f.network_info = c;
    f.power_schemes = c;
}

}  // namespace brimvale::platform::sim
