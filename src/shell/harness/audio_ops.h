#pragma once
// Control operations of the simulated microphone, speaker and keyboard.
namespace brimvale::shell::harness {
class HarnessHost;
void register_audio_ops(HarnessHost& host);
}  // namespace brimvale::shell::harness
