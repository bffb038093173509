#include "shell/permissions.h"

#include <algorithm>
#include <array>

namespace brimvale::shell {

namespace {

// The program's commands, from the command catalogue (src/app/command_catalogue.json), in
// identifier order.
constexpr std::string_view kManifest[] = {
#include "catalogue/manifest_commands.inc"
};

// Defined in the manifest but granted to no window.
constexpr std::string_view kWithheld[] = {
#include "catalogue/withheld_commands.inc"
};

constexpr std::string_view kGrantedWindow = "island";

struct Grants {
    std::vector<std::string_view> names;
    Grants() {
        for (auto c : kManifest)
            if (std::ranges::find(kWithheld, c) == std::ranges::end(kWithheld)) names.push_back(c);
        for (auto c : {kEventListen, kEventUnlisten, kEventEmit, kEventEmitTo, kEventReady}) names.push_back(c);
    }
};

const Grants& grants() {
    static const Grants g;  // immutable after first use
    return g;
}

std::string dashed(std::string_view name) {
    std::string out(name);
    std::ranges::replace(out, '_', '-');
    return out;
}

}  // namespace

std::span<const std::string_view> manifest_commands() { return kManifest; }

std::vector<Permission> manifest_permissions() {
    std::vector<Permission> out;
    for (auto c : kManifest) {
        out.push_back({"allow-" + dashed(c), {std::string(c)}, {}});
        out.push_back({"deny-" + dashed(c), {}, {std::string(c)}});
    }
    std::ranges::sort(out, {}, &Permission::identifier);
    return out;
}

std::span<const std::string_view> granted_commands() { return grants().names; }

bool command_allowed(std::string_view command, const CallSite& site) {
    const auto& names = grants().names;
    if (std::ranges::find(names, command) == names.end()) return false;
    // The one grant: local pages, in the window labelled exactly "island".
    if (std::ranges::find(site.local_origins, site.origin) == site.local_origins.end()) return false;
    return site.window_label == kGrantedWindow;
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

}  // namespace brimvale::shell
