// The controls snapshot as the panel polls it every 5 s: seven reads at once on the blocking pool,
// over the simulated machine and, where a sound server answers, with PulseAudio for the sound parts.
#include <benchmark/benchmark.h>

#include "controls/commands.h"
#include "platform/facilities.h"
#include "platform/sim/sim_controls.h"
#include "report.h"

namespace {

using namespace brimvale;

controls::Controls controls_over(const platform::Facilities& f) {
    using namespace controls;
    return Controls{std::make_shared<AudioEndpoint>(f.sound_control),   std::make_shared<RadioControl>(f.radios),
                    std::make_shared<ThemeControl>(f.color_scheme),     std::make_shared<NetworkStatusSource>(f.network_info),
                    std::make_shared<WifiControl>(f.wifi),              std::make_shared<BluetoothControl>(f.bluetooth),
                    std::make_shared<AudioOutputs>(f.sound_control),    std::make_shared<AudioMixer>(f.sound_control),
                    std::make_shared<AirplaneMode>(f.airplane),         std::make_shared<EnergyControl>(f.power_schemes),
                    std::make_shared<DisplayModeControl>(f.display_config)};
}

void snapshot(benchmark::State& state, bool pulse) {
    platform::Facilities f;
    platform::sim::fill_controls_slots(f, std::make_shared<platform::sim::SimControls>());
    if (pulse) {
        f.sound_control = platform::make_pulse_sound_control();
        if (!f.sound_control->default_output()) {
            state.SkipWithError("no sound server answers here");
            return;
        }
    }
    const auto c = controls_over(f);
    auto rt = Runtime::create();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto s = controls::controls_state(*rt, c);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(s);
    }
    rt->shutdown();
    // The poll interval is 5 s; a snapshot should take a small part of it.
    bench::report_below(pulse ? "controls snapshot (PulseAudio sound)" : "controls snapshot (simulated)",
                        total / static_cast<double>(state.iterations()), 0.05);
}

void BM_SnapshotSimulated(benchmark::State& state) { snapshot(state, false); }
void BM_SnapshotPulseAudio(benchmark::State& state) { snapshot(state, true); }
BENCHMARK(BM_SnapshotSimulated)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_SnapshotPulseAudio)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
