// Commands of power, settings pages, media, wallpaper, statistics, the speed test and the weather.
#include <string>

#include "app/command_modules.h"
#include "controls/media.h"
#include "controls/power_actions.h"
#include "controls/speed_test.h"
#include "controls/stats.h"
#include "controls/wallpaper.h"
#include "controls/weather.h"
#include "store/store_handle.h"

template <>
struct brimvale::app::ArgConvert<brimvale::platform::PowerAction> {
    static std::string type_name() { return "PowerAction"; }
    static Result<platform::PowerAction> from_json(const json& v) {
        using platform::PowerAction;
        static constexpr EnumText<PowerAction> texts[] = {{"lock", PowerAction::lock},
                                                          {"sleep", PowerAction::sleep},
                                                          {"restart", PowerAction::restart},
                                                          {"shutdown", PowerAction::shutdown}};
        return convert_enum(v, texts);
    }
};

template <>
struct brimvale::app::ArgConvert<brimvale::platform::SettingsPage> {
    static std::string type_name() { return "SettingsPage"; }
    static Result<platform::SettingsPage> from_json(const json& v) {
        using platform::SettingsPage;
        static constexpr EnumText<SettingsPage> texts[] = {
            {"wifi", SettingsPage::wifi},         {"bluetooth", SettingsPage::bluetooth},
            {"sound", SettingsPage::sound},       {"night_light", SettingsPage::night_light},
            {"home", SettingsPage::home},         {"cast", SettingsPage::cast},
            {"sound_panel", SettingsPage::sound_panel}, {"control_panel", SettingsPage::control_panel}};
        return convert_enum(v, texts);
    }
};

template <>
struct brimvale::app::ArgConvert<brimvale::platform::WallpaperSource> {
    static std::string type_name() { return "Source"; }
    static Result<platform::WallpaperSource> from_json(const json& v) {
        using platform::WallpaperSource;
        static constexpr EnumText<WallpaperSource> texts[] = {{"system", WallpaperSource::system},
                                                              {"pictures", WallpaperSource::pictures}};
        return convert_enum(v, texts);
    }
};

namespace brimvale::app {

void register_status_commands(CommandTable& table) {
    using platform::PowerAction;
    using store::PowerGate;
    using store::StoreHandle;
    table.add(command("power_request", Mode::async, &controls::power_request, runtime(), state<PowerGate>("gate"),
                      arg<PowerAction>("action")));
    table.add(command("power_confirm", Mode::async, &controls::power_confirm, runtime(), state<PowerGate>("gate"),
                      arg<std::string>("token"), arg<PowerAction>("action")));
    table.add(command("power_cancel", Mode::sync, &controls::power_cancel, state<PowerGate>("gate"),
                      arg<std::string>("token")));
    table.add(command("open_settings", Mode::async, &controls::open_settings, runtime(),
                      state<platform::ShellOpener>("opener"), arg<platform::SettingsPage>("page")));
    table.add(command("settings_pages", Mode::async, &controls::settings_pages, runtime(),
                      state<platform::ShellOpener>("opener")));
    table.add(command("media_state", Mode::async, &controls::media_state, runtime(),
                      state<controls::MediaControl>("media")));
    table.add(command("media_command", Mode::async, &controls::media_command, runtime(),
                      state<controls::MediaControl>("media"), arg<std::string>("command")));
    table.add(command("wallpaper_list", Mode::async, &controls::wallpaper_list, runtime(),
                      state<controls::WallpaperService>("service"), arg<platform::WallpaperSource>("source")));
    table.add(command("wallpaper_thumb", Mode::async, &controls::wallpaper_thumb, runtime(),
                      state<controls::WallpaperService>("service"), arg<std::string>("id")));
    table.add(command("wallpaper_apply", Mode::async, &controls::wallpaper_apply, runtime(),
                      state<controls::WallpaperService>("service"), arg<std::string>("id")));
    table.add(command("get_stats", Mode::async, &controls::get_stats, runtime(),
                      state<controls::StatsCollector>("collector")));
    table.add(command("speed_run", Mode::async, &controls::speed_run, runtime(), state<StoreHandle>("pool"),
                      internal_state<controls::SpeedTest>("speed")));
    table.add(store_work(command("speed_last", Mode::async, &controls::speed_last, state<StoreHandle>("pool"))));
    table.add(command("get_weather", Mode::async, &controls::get_weather, runtime(), state<StoreHandle>("pool"),
                      state<controls::WeatherService>("service")));
}

}  // namespace brimvale::app
