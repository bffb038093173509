#include "shell/harness/dictation_ops.h"

#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_speech.h"
#include "platform/sim/sim_typing.h"
#include "shell/harness/control_request.h"
#include "shell/harness/harness_host.h"

namespace brimvale::shell::harness {

namespace {

using nlohmann::json;
using Reply = Result<json, std::string>;

constexpr std::size_t kMaxScriptSteps = 10'000;
constexpr std::size_t kMaxSpeechText = 1 << 20;
constexpr std::uint64_t kMaxScriptMs = 600'000;

// A window handle: a whole number, or null (and 0) for none.
Result<std::int64_t, std::string> window_of(const json& r) {
    if (!r.contains("window")) return fail(std::string("window is required"));
    const auto& w = r["window"];
    if (w.is_null()) return std::int64_t{0};
    if (!w.is_number_integer()) return fail(std::string("window must be a whole number or null"));
    if (w.is_number_unsigned() && w.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return fail(std::string("window must be a whole number or null"));
    return w.get<std::int64_t>();
}

Result<std::string, std::string> text_of(const json& r) {
    if (!r.contains("text") || !r["text"].is_string()) return fail(std::string("text must be a text"));
    auto text = r["text"].get<std::string>();
    if (text.size() > kMaxSpeechText) return fail(std::string("text is too long"));
    return text;
}

Reply set_speech(platform::sim::SimSpeech& sim, const json& r) {
    BRIMVALE_TRY(bool fail_start, flag_field(r, "fail_start", false));
    BRIMVALE_TRY(bool installed, flag_field(r, "installed", true));
    std::vector<platform::sim::SimSpeechStep> steps;
    if (r.contains("script")) {
        const auto& script = r["script"];
        if (!script.is_array()) return fail(std::string("script must be a list of steps"));
        if (script.size() > kMaxScriptSteps) return fail(std::string("script has too many steps"));
        for (const auto& s : script) {
            if (!s.is_object()) return fail(std::string("each script step must be an object"));
            platform::sim::SimSpeechStep step;
            if (s.contains("after_ms")) {
                if (!s["after_ms"].is_number_unsigned() || s["after_ms"].get<std::uint64_t>() > kMaxScriptMs)
                    return fail(std::string("after_ms must be a whole number up to 600000"));
                step.after = std::chrono::milliseconds(s["after_ms"].get<std::uint64_t>());
            }
            BRIMVALE_TRY(step.final, flag_field(s, "final", false));
            BRIMVALE_TRY(step.text, text_of(s));
            steps.push_back(std::move(step));
        }
    }
    sim.set_fail_start(fail_start);
    sim.set_installed(installed);
    sim.set_script(std::move(steps));
    return json(nullptr);
}

}  // namespace

void register_dictation_ops(HarnessHost& host) {
    auto typing = host.sim().typing;
    host.register_control_op("typing_focus", [typing](AppHandle&, const json& r) -> Reply {
        BRIMVALE_TRY(auto window, window_of(r));
        BRIMVALE_TRY(bool blocked, flag_field(r, "blocked", false));
        if (window != 0) typing->set_blocked(window, blocked);
        typing->set_foreground(window);
        return json(nullptr);
    });
    host.register_control_op("typing_block", [typing](AppHandle&, const json& r) -> Reply {
        BRIMVALE_TRY(auto window, window_of(r));
        BRIMVALE_TRY(bool blocked, flag_field(r, "blocked", true));
        if (window == 0) return fail(std::string("window must name a window"));
        typing->set_blocked(window, blocked);
        return json(nullptr);
    });
    host.register_control_op("typing_read", [typing](AppHandle&, const json&) -> Reply {
        json windows = json::array();
        for (const auto& [id, w] : typing->windows())
            windows.push_back({{"window", id}, {"text", w.text}, {"batches", w.batches}, {"blocked", w.blocked}});
        return json{{"foreground", typing->foreground_window()}, {"windows", std::move(windows)},
                    {"calls", typing->calls()}};
    });

    auto speech = host.sim().speech;
    host.register_control_op("speech_set", [speech](AppHandle&, const json& r) { return set_speech(*speech, r); });
    host.register_control_op("speech_hear", [speech](AppHandle&, const json& r) -> Reply {
        BRIMVALE_TRY(auto text, text_of(r));
        BRIMVALE_TRY(bool final, flag_field(r, "final", false));
        return json(speech->hear(final, text));
    });
    host.register_control_op("speech_state", [speech](AppHandle&, const json&) -> Reply {
        const auto c = speech->counts();
        return json{{"running", c.running}, {"starts", c.starts}, {"failures", c.failures},
                    {"finishes", c.finishes}, {"stops", c.stops}};
    });
}

}  // namespace brimvale::shell::harness
