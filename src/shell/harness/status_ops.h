#pragma once
// Control operations of the simulated media player, background, system figures and power actions.
namespace brimvale::shell::harness {
class HarnessHost;
void register_status_ops(HarnessHost& host);
}  // namespace brimvale::shell::harness
