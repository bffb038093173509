#pragma once
// The platform facilities a host offers the program: real desktop ones in the desktop host,
// simulated ones in the harness. Set-up builds every backend from here, never by name.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "platform/clipboard.h"
#include "platform/cursor_source.h"
#include "platform/shell_opener.h"

namespace brimvale::platform {

namespace sim {
class SimDisplay;
}

struct Facilities {
    // Each call gives a new opener (set-up hands out several); simulated ones share one log.
    std::function<std::shared_ptr<ShellOpener>()> make_shell_opener;
    // Each call gives a new reader of the global mouse (the mover and click-through each own one).
    std::function<std::shared_ptr<CursorSource>()> make_cursor_source;
    // The system clipboard (the simulated Windows clipboard in both hosts: Linux has no equivalent
    // of its formats and privacy markers).
    std::shared_ptr<ClipboardSystem> clipboard;
    // The time stored records take as "now": the system's, or in the harness a clock that tests move.
    std::shared_ptr<const WallClock> wall_clock = std::make_shared<SystemWallClock>();
    // The simulated displays, cursor and buttons; set only in the harness.
    std::shared_ptr<sim::SimDisplay> sim_display;
    // Outside services pointed at local fakes, and an extra trusted CA (harness only).
    std::optional<std::filesystem::path> endpoints_file;
    std::optional<std::filesystem::path> ca_file;
};

}  // namespace brimvale::platform
