#pragma once
// Control operations of the simulated desktop's other applications' windows.
namespace brimvale::shell::harness {
class HarnessHost;
void register_window_ops(HarnessHost& host);
}  // namespace brimvale::shell::harness
