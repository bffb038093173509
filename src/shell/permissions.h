#pragma once
// Which commands a page may call: every program command the island's page uses, plus the shell's
// event commands, granted to local pages in the `island` window only. Fixed at build time.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::shell {

// The shell's own event commands, named by group and command.
inline constexpr std::string_view kEventListen = "event:listen";
inline constexpr std::string_view kEventUnlisten = "event:unlisten";
inline constexpr std::string_view kEventEmit = "event:emit";
inline constexpr std::string_view kEventEmitTo = "event:emit_to";
// The page's handlers are in place: events held for it may come now.
inline constexpr std::string_view kEventReady = "event:ready";

// Every program command with an allow and a deny permission, in identifier order.
std::span<const std::string_view> manifest_commands();

struct Permission {
    std::string identifier;  // "allow-airplane-set", "deny-airplane-set"
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};
// The two permissions of each manifest command, sorted by identifier.
std::vector<Permission> manifest_permissions();

// Commands granted to the island window: the manifest less `night_light_set`, and the event commands.
std::span<const std::string_view> granted_commands();

struct CallSite {
    std::string_view window_label;
    std::string_view origin;  // the calling page's origin
    // Origins this host serves its own pages from; any other origin is granted nothing.
    std::span<const std::string> local_origins;
};

bool command_allowed(std::string_view command, const CallSite& site);

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

}  // namespace brimvale::shell
