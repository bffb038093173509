#include "shell/harness/clipboard_ops.h"

#include "platform/sim/sim_clipboard.h"
#include "platform/sim/sim_clipboard_control.h"
#include "shell/harness/harness_host.h"

namespace brimvale::shell::harness {

void register_clipboard_ops(HarnessHost& host, std::shared_ptr<platform::sim::SimClipboard> board) {
    for (auto& [name, op] : platform::sim::sim_clipboard_ops(std::move(board))) {
        host.register_control_op(name, [op = std::move(op)](AppHandle&, const nlohmann::json& request) {
            return op(request);
        });
    }
}

}  // namespace brimvale::shell::harness
