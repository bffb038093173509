#include "shell/harness/controls_ops.h"

#include "platform/sim/sim_controls.h"
#include "platform/sim/sim_desktop.h"
#include "shell/harness/harness_host.h"

namespace brimvale::shell::harness {

namespace {

using nlohmann::json;
using Reply = Result<json, std::string>;

Reply set_fault(platform::sim::SimControls& sim, const json& r) {
    if (!r.contains("operation") || !r["operation"].is_string() ||
        !platform::sim::SimControls::is_operation(r["operation"].get<std::string>()))
        return fail(std::string("operation must be one of the simulated operations (see docs/harness.md)"));
    std::optional<platform::sim::SimFault> fault;
    if (r.contains("fault") && !r["fault"].is_null()) {
        const auto& f = r["fault"];
        if (f == "fail") fault = platform::sim::SimFault::fail;
        else if (f == "stall") fault = platform::sim::SimFault::stall;
        else if (f == "abort") fault = platform::sim::SimFault::abort;
        else return fail(std::string("fault must be \"fail\", \"stall\", \"abort\" or null"));
    }
    sim.set_fault(r["operation"].get<std::string>(), fault);
    return json(nullptr);
}

}  // namespace

void register_controls_ops(HarnessHost& host) {
    auto sim = host.sim().controls;
    host.register_control_op("controls_sim_state", [sim](AppHandle&, const json&) -> Reply { return sim->state(); });
    host.register_control_op("controls_sim_set", [sim](AppHandle&, const json& r) -> Reply {
        if (!r.contains("state") || !r["state"].is_object() || !sim->replace_sections(r["state"]))
            return fail(std::string("state must be an object of sections: sound, radios, airplane, wifi, bluetooth, "
                                    "display, theme, network, power (each an object)"));
        return json(nullptr);
    });
    host.register_control_op("controls_sim_journal", [sim](AppHandle&, const json&) -> Reply { return sim->journal(); });
    host.register_control_op("controls_sim_fault", [sim](AppHandle&, const json& r) { return set_fault(*sim, r); });
    host.register_control_op("controls_sim_release", [sim](AppHandle&, const json&) -> Reply {
        sim->release_stalls();
        return json(nullptr);
    });
}

}  // namespace brimvale::shell::harness
