// The harness's command line and the ready line it prints.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shell/harness/harness_host.h"
#include "shell/harness/host_state.h"

namespace brimvale::shell::harness {

nlohmann::ordered_json ready_line(std::uint16_t port, const std::string& ipc_token, const std::string& control_token) {
    std::string base = "127.0.0.1:" + std::to_string(port);
    std::string ipc = "ws://" + base + "/ipc?token=" + ipc_token;
    nlohmann::ordered_json j;
    j["page"] = "http://" + base + "/?ipc=" + url_encode(ipc);
    j["ipc"] = ipc;
    j["control"] = "ws://" + base + "/control?token=" + control_token;
    return j;
}

Result<HarnessOptions, std::string> parse_harness_args(const std::vector<std::string>& args) {
    const std::string usage =
        "usage: brimvale-harness --data-dir DIR [--port N] [--endpoints FILE] [--ca-file FILE] [--sim FILE]";
    HarnessOptions out;
    bool have_dir = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        if (i + 1 >= args.size()) return fail(usage);
        const auto& v = args[++i];
        if (a == "--data-dir") {
            out.data_dir = v;
            have_dir = true;
        } else if (a == "--port") {
            char* end = nullptr;
            long p = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || p < 0 || p > 65535) return fail(usage);
            out.port = static_cast<std::uint16_t>(p);
        } else if (a == "--endpoints") {
            out.sim.endpoints_file = v;
        } else if (a == "--ca-file") {
            out.sim.ca_file = v;
        } else if (a == "--sim") {
            std::ifstream in(v);
            if (!in) return fail("cannot read " + v);
            auto j = nlohmann::json::parse(in, nullptr, false);
            if (j.is_discarded() || !j.is_object()) return fail(v + " is not a JSON object");
            out.sim.seed = std::move(j);
        } else {
            return fail(usage);
        }
    }
    if (!have_dir) return fail(usage);
    return out;
}

}  // namespace brimvale::shell::harness
