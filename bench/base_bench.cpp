#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/channel.h"
#include "base/hash.h"
#include "base/text.h"

static void BM_ChannelSendRecv(benchmark::State& state) {
    auto [tx, rx] = brimvale::make_channel<int>(256);
    for (auto _ : state) {
        tx.try_send(1);
        benchmark::DoNotOptimize(rx.try_recv());
    }
}
BENCHMARK(BM_ChannelSendRecv);

static void BM_TrimLower200(benchmark::State& state) {
    std::string text = "\u3000  ";
    while (text.size() < 190) text += "Stra\u00DFe \u039F\u0394\u039F\u03A3 Hello ";
    text += " \u00A0";
    for (auto _ : state) benchmark::DoNotOptimize(brimvale::to_lower_full(brimvale::trim_white_space(text)));
}
BENCHMARK(BM_TrimLower200);

static void BM_Sha384_4KiB(benchmark::State& state) {
    const std::vector<std::uint8_t> data(4096, 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(brimvale::sha384_hex(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Sha384_4KiB);

static void BM_SipHash13_64B(benchmark::State& state) {
    const std::vector<std::uint8_t> data(64, 0x21);
    for (auto _ : state) benchmark::DoNotOptimize(brimvale::siphash13(1, 2, data));
}
BENCHMARK(BM_SipHash13_64B);

BENCHMARK_MAIN();
