#pragma once
// The tray icon and its menu, showing the island, and the hand-over from a second start.
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace brimvale::app {

inline constexpr const char* kIslandLabel = "island";

// Shows the island: neither focused nor moved; a failure to show is not reported.
void show_island(shell::AppHandle& app);
void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string working_dir);
void handle_tray_menu(shell::AppHandle& app, const std::string& id);
Result<void, std::string> build_tray(shell::AppHandle& app);

}  // namespace brimvale::app
