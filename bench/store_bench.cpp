#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "store/migrations.h"
#include "store/records.h"
#include "store/settings.h"

using namespace brimvale::store;

namespace {

// One database per run in a fresh temporary folder, removed at exit.
struct BenchDb {
    std::filesystem::path dir;
    StoreHandle store;

    BenchDb() {
        dir = std::filesystem::temp_directory_path() / ("brimvale-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        store = *open_store(dir / "brimvale.db");
        (void)settings_set_value(store, "panel_scale", "1.25");
        (void)store.run([](Connection& conn) -> brimvale::Result<void, DatabaseError> {
            BRIMVALE_TRY_VOID(conn.execute_script("BEGIN"));
            const Bytes payload(200, 0x42);
            for (int i = 0; i < 10'000; ++i) {
                BRIMVALE_TRY_VOID(conn.execute("INSERT INTO clipboard_items (created_utc, pinned, payload) VALUES (?, ?, ?)",
                                               std::int64_t{1'700'000'000} + i, i % 50 == 0 ? 1 : 0, payload));
            }
            return conn.execute_script("COMMIT");
        });
    }
    ~BenchDb() {
        store = StoreHandle{};
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

BenchDb& db() {
    static BenchDb instance;
    return instance;
}

}  // namespace

static void BM_SettingsRead(benchmark::State& state) {
    auto& store = db().store;
    for (auto _ : state) benchmark::DoNotOptimize(settings_get_value(store, "panel_scale"));
}
BENCHMARK(BM_SettingsRead)->Repetitions(7)->ReportAggregatesOnly(true);

static void BM_ClipboardList600Of10000(benchmark::State& state) {
    auto& store = db().store;
    for (auto _ : state) {
        auto rows = store.run([](Connection& conn) -> brimvale::Result<std::size_t, DatabaseError> {
            BRIMVALE_TRY(auto stmt, conn.prepare("SELECT id, created_utc, pinned, kind, payload FROM clipboard_items "
                                                 "ORDER BY pinned DESC, created_utc DESC, id DESC LIMIT ?"));
            BRIMVALE_TRY_VOID(stmt.bind(1, std::int64_t{600}));
            std::size_t n = 0;
            while (true) {
                BRIMVALE_TRY(bool row, stmt.step());
                if (!row) break;
                BRIMVALE_TRY(auto id, stmt.read_int64(0));
                BRIMVALE_TRY(auto payload, stmt.read_bytes(4));
                benchmark::DoNotOptimize(id);
                benchmark::DoNotOptimize(payload);
                ++n;
            }
            return n;
        });
        if (!rows || *rows != 600) state.SkipWithError("list query failed");
    }
}
BENCHMARK(BM_ClipboardList600Of10000)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
