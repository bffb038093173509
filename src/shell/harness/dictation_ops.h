#pragma once
// Control operations of the windows dictation types into and of the simulated speech recogniser.
namespace brimvale::shell::harness {
class HarnessHost;
void register_dictation_ops(HarnessHost& host);
}  // namespace brimvale::shell::harness
