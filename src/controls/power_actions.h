#pragma once
// The page's power and settings-page commands: lock at once, sleep, restart and shut down only
// through the gate's confirmation, and the fixed settings pages through the shell opener.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/runtime.h"
#include "platform/shell_opener.h"
#include "store/power_gate.h"

namespace brimvale::controls {

// The token record, or null when the action was lock and has run.
Result<nlohmann::ordered_json, std::string> power_request(Runtime& runtime, const std::shared_ptr<store::PowerGate>& gate,
                                                          platform::PowerAction action);
Result<std::nullptr_t, std::string> power_confirm(Runtime& runtime, const std::shared_ptr<store::PowerGate>& gate,
                                                  const std::string& token, platform::PowerAction action);
std::nullptr_t power_cancel(store::PowerGate& gate, const std::string& token);

Result<std::nullptr_t, std::string> open_settings(Runtime& runtime, const std::shared_ptr<platform::ShellOpener>& opener,
                                                  platform::SettingsPage page);
// The settings pages this desktop has something to open for, in the enumeration's order.
Result<nlohmann::ordered_json, std::string> settings_pages(Runtime& runtime, const std::shared_ptr<platform::ShellOpener>& opener);

}  // namespace brimvale::controls
