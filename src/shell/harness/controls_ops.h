#pragma once
// Control operations of the simulated machine behind the quick controls.
namespace brimvale::shell::harness {
class HarnessHost;
void register_controls_ops(HarnessHost& host);
}  // namespace brimvale::shell::harness
