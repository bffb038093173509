#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "base/net/http_client.h"
#include "peers/http_peer.h"
#include "peers/test_pki.h"

using namespace brimvale;

// One small HTTPS GET over loopback, with the kept connection reused (argument 1) or a new TCP
// connection and TLS handshake every time (argument 0).
static void BM_HttpsRequest(benchmark::State& state) {
    auto dir = std::filesystem::temp_directory_path() / ("brimvale_net_bench_" + std::to_string(getpid()));
    peers::TestPki pki(dir);
    peers::HttpPeer peer([](const peers::PeerRequest&) { return peers::PeerReply::json(R"({"ok":true})"); },
                         peers::PeerOptions{.tls = pki.loopback_server()});
    auto tls = *net::make_tls_context(pki.ca_file());
    auto client = *net::HttpClient::create({.tls = tls, .reuse_connections = state.range(0) != 0});
    auto url = peer.url("/v1/forecast");
    for (auto _ : state) {
        auto res = client->request({.url = url});
        if (!res || res->status != 200) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(res);
    }
    state.counters["connections"] = static_cast<double>(peer.connections());
    peer.stop();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HttpsRequest)->ArgName("reuse")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
