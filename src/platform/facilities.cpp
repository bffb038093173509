#include "platform/facilities.h"

namespace brimvale::platform {

std::vector<std::string_view> missing_facilities(const Facilities& f) {
    std::vector<std::string_view> out;
    if (!f.clipboard) out.push_back("clipboard");
    if (!f.keyboard_hook) out.push_back("keyboard_hook");
    if (!f.key_state) out.push_back("key_state");
    if (!f.audio_host) out.push_back("audio_host");
    if (!f.power_actions) out.push_back("power_actions");
    if (!f.shell_opener) out.push_back("shell_opener");
    if (!f.cursor) out.push_back("cursor");
    if (!f.wall_clock) out.push_back("wall_clock");
    if (!f.app_catalog) out.push_back("app_catalog");
    if (!f.synthetic_input) out.push_back("synthetic_input");
    if (!f.speech) out.push_back("speech");
    if (!f.outside_services) out.push_back("outside_services");
    if (!f.sound_control) out.push_back("sound_control");
    if (!f.radios) out.push_back("radios");
    if (!f.airplane) out.push_back("airplane");
    if (!f.wifi) out.push_back("wifi");
    if (!f.bluetooth) out.push_back("bluetooth");
    if (!f.display_config) out.push_back("display_config");
    if (!f.color_scheme) out.push_back("color_scheme");
    if (!f.network_info) out.push_back("network_info");
    if (!f.power_schemes) out.push_back("power_schemes");
    if (!f.media_sessions) out.push_back("media_sessions");
    if (!f.wallpaper) out.push_back("wallpaper");
    if (!f.system_info) out.push_back("system_info");
    if (!f.window_control) out.push_back("window_control");
    if (!f.user_folders) out.push_back("user_folders");
    if (!f.file_ops) out.push_back("file_ops");
    if (!f.screen) out.push_back("screen");
    if (!f.region_overlay) out.push_back("region_overlay");
    if (!f.session_lock) out.push_back("session_lock");
    return out;
}

}  // namespace brimvale::platform
