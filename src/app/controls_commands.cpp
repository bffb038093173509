// Commands of the quick controls: the snapshot, volume and mute, outputs, the mixer, radios and
// airplane mode, Wi-Fi, Bluetooth, display mode, dark mode and energy.
#include "app/command_modules.h"
#include "controls/commands.h"

template <>
struct brimvale::app::ArgConvert<brimvale::controls::RadioName> {
    static std::string type_name() { return "RadioName"; }
    static Result<controls::RadioName> from_json(const json& v) {
        using controls::RadioName;
        static constexpr EnumText<RadioName> texts[] = {{"wifi", RadioName::wifi}, {"bluetooth", RadioName::bluetooth}};
        return convert_enum(v, texts);
    }
};

template <>
struct brimvale::app::ArgConvert<brimvale::controls::ProjectMode> {
    static std::string type_name() { return "ProjectMode"; }
    static Result<controls::ProjectMode> from_json(const json& v) {
        using controls::ProjectMode;
        static constexpr EnumText<ProjectMode> texts[] = {{"pc_only", ProjectMode::pc_only},
                                                          {"duplicate", ProjectMode::duplicate},
                                                          {"extend", ProjectMode::extend},
                                                          {"second_only", ProjectMode::second_only}};
        return convert_enum(v, texts);
    }
};

namespace brimvale::app {

void register_controls_commands(CommandTable& table) {
    using namespace controls;
    using std::string;
    auto ctl = [] { return state<Controls>("controls"); };
    table.add(command("controls_state", Mode::async, &controls::controls_state, runtime(), ctl()));
    table.add(command("volume_set", Mode::async, &controls::volume_set, runtime(), state<AudioEndpoint>("audio"),
                      arg<float>("volume")));
    table.add(command("mute_set", Mode::async, &controls::mute_set, runtime(), state<AudioEndpoint>("audio"),
                      arg<bool>("muted")));
    table.add(command("dark_set", Mode::async, &controls::dark_set, runtime(), state<ThemeControl>("theme"),
                      arg<bool>("dark")));
    table.add(command("radio_set", Mode::async, &controls::radio_set, runtime(), state<RadioControl>("radio"),
                      arg<RadioName>("name"), arg<bool>("on")));
    table.add(command("airplane_set", Mode::async, &controls::airplane_set, runtime(), ctl(), arg<bool>("on")));
    table.add(command("energy_state", Mode::async, &controls::energy_state, runtime(), ctl()));
    table.add(command("energy_saver_set", Mode::async, &controls::energy_saver_set, runtime(), ctl(), arg<bool>("on")));
    table.add(command("energy_set_plan", Mode::async, &controls::energy_set_plan, runtime(), ctl(), arg<string>("id")));
    table.add(command("display_set_mode", Mode::async, &controls::display_set_mode, runtime(), ctl(),
                      arg<ProjectMode>("mode")));
    table.add(command("audio_outputs", Mode::async, &controls::audio_outputs, runtime(), ctl()));
    table.add(command("audio_output_set", Mode::async, &controls::audio_output_set, runtime(), ctl(), arg<string>("id")));
    table.add(command("mixer_list", Mode::async, &controls::mixer_list, runtime(), ctl()));
    table.add(command("mixer_set_volume", Mode::async, &controls::mixer_set_volume, runtime(), ctl(), arg<string>("id"),
                      arg<float>("volume")));
    table.add(command("mixer_set_mute", Mode::async, &controls::mixer_set_mute, runtime(), ctl(), arg<string>("id"),
                      arg<bool>("muted")));
    table.add(command("wifi_scan", Mode::async, &controls::wifi_scan, runtime(), ctl()));
    table.add(command("wifi_connect", Mode::async, &controls::wifi_connect, runtime(), ctl(), arg<string>("ssid"),
                      arg<std::optional<string>>("password")));
    table.add(command("wifi_disconnect", Mode::async, &controls::wifi_disconnect, runtime(), ctl()));
    table.add(command("bluetooth_devices", Mode::async, &controls::bluetooth_devices, runtime(), ctl(),
                      arg<bool>("discover")));
    table.add(command("bluetooth_pair", Mode::async, &controls::bluetooth_pair, runtime(), ctl(), arg<string>("id")));
    table.add(command("bluetooth_unpair", Mode::async, &controls::bluetooth_unpair, runtime(), ctl(), arg<string>("id")));
}

}  // namespace brimvale::app
