#pragma once
// The tray icon and its menu, showing the island, and the hand-over from a second start.
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace brimvale::app {

inline constexpr const char* kIslandLabel = "island";
// Tells the page to open the panel, as a click on the pill would.
inline constexpr const char* kIslandOpenEvent = "island-open";

// Shows the island: neither focused nor moved; a failure to show is not reported.
void show_island(shell::AppHandle& app);
// "Show Brimvale": the island shown, and its panel opened.
void open_island_panel(shell::AppHandle& app);
void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string working_dir);
void handle_tray_menu(shell::AppHandle& app, const std::string& id);
Result<void, std::string> build_tray(shell::AppHandle& app);

}  // namespace brimvale::app
