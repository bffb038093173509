// get_status: the speaker, network, theme and radios read side by side on the blocking pool, then
// one answer. A read that fails leaves its member null; a read that never finished stops the tool,
// except the network's, which only leaves "network" null.
#include <cmath>

#include "tools/tool_host.h"

namespace brimvale::tools {

ToolOutcome run_status_tool(const ToolHostParts& host) {
    const auto& c = host.controls;
    auto& runtime = *host.runtime;
    auto audio = runtime.submit_blocking([audio = c.audio] { return audio->state(); });
    auto network = runtime.submit_blocking([network = c.network] { return network->status(); });
    auto theme = runtime.submit_blocking([theme = c.theme] { return theme->is_dark(); });
    auto radios = runtime.submit_blocking([radio = c.radio] { return radio->states(); });
    auto audio_read = audio.get();
    auto network_read = network.get();
    auto theme_read = theme.get();
    auto radios_read = radios.get();

    const LocalNow now = local_now_of(host.clocks.wall->now_utc_ms(), host.local_zone());

    if (!radios_read) return ToolOutcome::failure_text(kDidNotFinish);
    Json bluetooth = nullptr;
    if (*radios_read)
        for (const auto& radio : **radios_read)
            if (radio.kind == controls::RadioName::bluetooth) {
                bluetooth = std::string(controls::radio_power_text(radio.power));
                break;
            }

    Json answer = Json::object();
    answer["local_time"] = format_local_minute(now);

    if (!audio_read) return ToolOutcome::failure_text(kDidNotFinish);
    answer["volume_percent"] = nullptr;
    if (*audio_read) {
        const float percent = percent_of_level(audio_read->value().volume);
        if (std::isfinite(percent)) answer["volume_percent"] = static_cast<double>(percent);
    }

    auto again = c.audio->state();
    answer["muted"] = again ? Json(again->muted) : Json(nullptr);

    answer["network"] = nullptr;
    if (network_read) {
        static constexpr const char* kKinds[] = {"ethernet", "wifi", "cellular", "other", "none"};
        static constexpr const char* kReaches[] = {"internet", "local", "none"};
        answer["network"] = Json{{"kind", kKinds[static_cast<int>(network_read->kind)]},
                                 {"name", network_read->name},
                                 {"reach", kReaches[static_cast<int>(network_read->reach)]}};
    }

    if (!theme_read) return ToolOutcome::failure_text(kDidNotFinish);
    answer["dark_mode"] = *theme_read ? Json(**theme_read) : Json(nullptr);
    answer["bluetooth"] = std::move(bluetooth);
    return ToolOutcome::ok(std::move(answer));
}

}  // namespace brimvale::tools
