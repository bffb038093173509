#include <benchmark/benchmark.h>

#include "base/channel.h"

static void BM_ChannelSendRecv(benchmark::State& state) {
    auto [tx, rx] = brimvale::make_channel<int>(256);
    for (auto _ : state) {
        tx.try_send(1);
        benchmark::DoNotOptimize(rx.try_recv());
    }
}
BENCHMARK(BM_ChannelSendRecv);

BENCHMARK_MAIN();
