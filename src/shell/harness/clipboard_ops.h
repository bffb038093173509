#pragma once
// The simulated clipboard's operations on the harness's control channel.
#include <memory>

namespace brimvale::platform::sim {
class SimClipboard;
}

namespace brimvale::shell::harness {

class HarnessHost;

void register_clipboard_ops(HarnessHost& host, std::shared_ptr<platform::sim::SimClipboard> board);

}  // namespace brimvale::shell::harness
