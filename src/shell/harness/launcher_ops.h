#pragma once
// Control operations of the simulated apps folder, Start Menu and icon drawing.
namespace brimvale::shell::harness {
class HarnessHost;
void register_launcher_ops(HarnessHost& host);
}  // namespace brimvale::shell::harness
