#pragma once
// The simulated machine behind every quick control: sound outputs and app streams, radios and
// airplane mode, Wi-Fi networks, Bluetooth devices, the display topology, the colour scheme, the
// network connection and the power schemes, in one JSON state. The harness changes the state,
// makes any operation fail, stall or end abnormally, and reads the journal of every change. The
// journal never holds a typed Wi-Fi password.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/bluetooth_system.h"
#include "platform/color_scheme.h"
#include "platform/display_config.h"
#include "platform/network_info.h"
#include "platform/power_schemes.h"
#include "platform/radio_system.h"
#include "platform/sound_control.h"
#include "platform/wifi_adapter.h"

namespace brimvale::platform::sim {

enum class SimFault { fail, stall, abort };

class SimControls final : public SoundControl,
                          public RadioSystem,
                          public AirplaneSwitch,
                          public BluetoothSystem,
                          public DisplayConfig,
                          public ColorScheme,
                          public NetworkInfo,
                          public PowerSchemes {
public:
    // The state's sections, each an object; what a section of the seed leaves out is the default's.
    static constexpr const char* kSections[] = {"sound",   "radios",  "airplane", "wifi",  "bluetooth",
                                                "display", "theme",   "network",  "power"};
    static nlohmann::json default_state();
    // The operation names a fault can be set on ("sound.outputs", "wifi.connect", …).
    static bool is_operation(const std::string& name);

    explicit SimControls(nlohmann::json state = default_state());
    ~SimControls() override;

    nlohmann::json state() const;
    // Replaces the named sections; false (and nothing changed) when a section is unknown or not an object.
    bool replace_sections(const nlohmann::json& sections);
    nlohmann::json journal() const;
    void set_fault(const std::string& operation, std::optional<SimFault> fault);
    // Lets every stalled call go on (and clears the stalls).
    void release_stalls();
    // How many calls are waiting in a stall right now.
    std::size_t stalled_calls() const;

    // SoundControl
    Result<OutputLevel, SoundFault> default_output() override;
    Result<void, SoundFault> set_default_output_level(float level) override;
    Result<void, SoundFault> set_default_output_muted(bool muted) override;
    Result<OutputList, SoundFault> outputs() override;
    Result<void, SoundFault> make_default_output(const std::string& id) override;
    Result<std::vector<SoundSession>, SoundFault> sessions() override;
    Result<void, SoundFault> set_session_level(const std::string& id, float level) override;
    Result<void, SoundFault> set_session_muted(const std::string& id, bool muted) override;
    // RadioSystem (its access is `radios.access`)
    Result<int, std::string> request_access() override;
    // Each radio's key is its place in the list, as text.
    Result<std::vector<RadioInfo>, std::string> radios(const Deadline& deadline) override;
    Result<int, std::string> set_radio(const std::string& key, bool on, const Deadline& deadline) override;
    // AirplaneSwitch
    Result<std::optional<bool>, std::string> radios_enabled(const Deadline& deadline) override;
    Result<std::optional<bool>, std::string> set_radios_enabled(bool enabled, const Deadline& deadline) override;
    // The Wi-Fi adapter, reached through `wifi()`.
    Result<int, std::string> wifi_access();
    Result<bool, std::string> has_adapter();
    // Each network's access point is its place in the list, as text.
    Result<std::vector<WifiReportEntry>, std::string> scan();
    std::optional<std::string> connected_ssid();
    Result<int, std::string> connect(const std::string& access_point, const std::string& ssid,
                                     std::optional<std::string_view> password);
    Result<void, std::string> disconnect();
    // BluetoothSystem
    std::optional<std::vector<BluetoothEntry>> find(bool low_energy, bool paired) override;
    bool lookup(const std::string& id) override;
    Result<PairOutcome, std::string> pair(const std::string& id) override;
    Result<int, std::string> unpair(const std::string& id) override;
    // DisplayConfig
    std::optional<std::uint32_t> current_topology() override;
    std::optional<std::vector<DisplayPath>> all_paths() override;
    bool apply_topology(std::uint32_t topology) override;
    // ColorScheme
    std::optional<bool> is_dark() override;
    bool set_dark(bool dark) override;
    // NetworkInfo
    std::optional<ConnectionProfile> internet_profile() override;
    // PowerSchemes
    std::optional<PowerStatus> power_status() override;
    std::optional<SchemeGuid> active_scheme() override;
    std::optional<SchemeGuid> enumerate(std::uint32_t index) override;
    std::optional<std::u16string> friendly_name(const SchemeGuid& scheme) override;
    bool set_active(const SchemeGuid& scheme) override;
    bool write_saver_threshold(const SchemeGuid& scheme, std::uint32_t percent) override;

    // The Wi-Fi facility (its `request_access` is the Wi-Fi one, not the radios').
    WifiSystem& wifi() { return m_wifi_access; }

private:
    // Applies the operation's fault: false for a failure; waits for a stall; throws for an abort.
    bool enter(std::unique_lock<std::mutex>& lock, const char* operation);
    void note(nlohmann::json entry);
    nlohmann::json* default_sink();

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_closing = false;
    std::uint64_t m_release_count = 0;
    std::size_t m_stalled = 0;
    nlohmann::json m_state;
    nlohmann::json m_journal = nlohmann::json::array();
    std::map<std::string, SimFault> m_faults;

    class WifiAccessImpl final : public WifiSystem {
    public:
        explicit WifiAccessImpl(SimControls& owner) : m_owner(owner) {}
        Result<int, std::string> request_access() override { return m_owner.wifi_access(); }
        Result<bool, std::string> has_adapter(const Deadline&) override { return m_owner.has_adapter(); }
        Result<std::vector<WifiReportEntry>, std::string> scan(const Deadline&) override { return m_owner.scan(); }
        std::optional<std::string> connected_ssid(const Deadline&) override { return m_owner.connected_ssid(); }
        Result<int, std::string> connect(const std::string& ap, const std::string& ssid, std::optional<std::string_view> p,
                                         const Deadline&) override {
            return m_owner.connect(ap, ssid, p);
        }
        Result<void, std::string> disconnect(const Deadline&) override { return m_owner.disconnect(); }

    private:
        SimControls& m_owner;
    };
    WifiAccessImpl m_wifi_access{*this};
};

}  // namespace brimvale::platform::sim

namespace brimvale::platform {
struct Facilities;
}

namespace brimvale::platform::sim {

// Puts the simulated machine in every quick-control slot.
void fill_controls_slots(Facilities& f, const std::shared_ptr<SimControls>& controls);

}  // namespace brimvale::platform::sim
