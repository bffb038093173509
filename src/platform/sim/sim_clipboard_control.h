#pragma once
// The control operations that drive and read the simulated clipboard from a test: copies made
// by other applications, a clipboard held open, slow reads, and what the clipboard holds now.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brimvale::platform::sim {

class SimClipboard;

using SimControlOp = std::function<Result<nlohmann::json, std::string>(const nlohmann::json& request)>;

// {"op":"clipboard_copy_as_app","formats":[…]} each format one of
//   {"kind":"text","text":…}  {"kind":"files","paths":[…],"wide":true}  {"kind":"png","base64":…}
//   {"kind":"dib","base64":…}  {"kind":"exclude"}  {"kind":"viewer_ignore"}  {"kind":"history","value":0}
//   {"kind":"format","name":… or "id":…,"base64":…}
// and an optional "lock_fails": true; {"op":"clipboard_contents"}; {"op":"clipboard_hold","held":true,
// "attempts":n}; {"op":"clipboard_read_delay","ms":n}; {"op":"clipboard_state"}.
std::vector<std::pair<std::string, SimControlOp>> sim_clipboard_ops(std::shared_ptr<SimClipboard> board);

}  // namespace brimvale::platform::sim
