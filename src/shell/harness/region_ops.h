#pragma once
// Control operations of the simulated screen: its monitors and frames, and the timeline the
// selection overlay plays.
namespace brimvale::shell::harness {
class HarnessHost;
void register_region_ops(HarnessHost& host);
}  // namespace brimvale::shell::harness
