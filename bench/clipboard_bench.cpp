#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "clipboard/commands.h"
#include "clipboard/history.h"
#include "clipboard/image.h"
#include "clipboard/recording.h"
#include "store/migrations.h"
#include "store/protector.h"

namespace {

using namespace brimvale;
using namespace brimvale::clipboard;

struct BenchDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("brimvale-bench-" + std::to_string(std::random_device{}()));
    BenchDir() { std::filesystem::create_directories(path); }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::shared_ptr<ClipboardHistory> open_history(const BenchDir& dir) {
    auto pool = store::open_store(dir.path / "brimvale.db");
    if (!pool) return nullptr;
    return make_clipboard_history(*pool, store::make_key_file_protector(dir.path / "protector.key"));
}

// The list as the page asks for it, over a history of 10,000 rows (texts, links, code, files).
void BM_ClipboardList10000Rows(benchmark::State& state) {
    BenchDir dir;
    auto history = open_history(dir);
    const std::int64_t now = history->clock->now_utc();
    (void)history->pool.run([&](store::Connection& c) -> Result<void, store::DatabaseError> {
        BRIMVALE_TRY_VOID(c.execute_script("BEGIN"));
        for (int i = 0; i < 10'000; ++i) {
            Meta meta;
            const char* kind = "text";
            switch (i % 4) {
                case 0: meta.text = "A note about item " + std::to_string(i) + " with a few more words in it"; break;
                case 1: meta.text = "https://example.com/page/" + std::to_string(i); break;
                case 2: meta.text = "const value" + std::to_string(i) + " = () => { return 1; };\nexport default value;"; break;
                default:
                    meta.files = std::vector<std::string>{"C:\\Users\\me\\Documents\\file" + std::to_string(i) + ".txt"};
                    kind = "files";
            }
            auto sealed = seal_clip_payload(*history->protector, meta);
            BRIMVALE_TRY_VOID(c.execute("INSERT INTO clipboard_items (created_utc, pinned, payload, kind) VALUES (?, ?, ?, ?)",
                                        now - i, std::int64_t{i % 50 == 0}, *sealed, kind));
        }
        return c.execute_script("COMMIT");
    });
    const std::string query = state.range(0) ? "item" : "";
    for (auto _ : state) {
        auto listed = clipboard_list(*history, query, std::nullopt);
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ClipboardList10000Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

RgbaPicture photo_like(std::uint32_t w, std::uint32_t h) {
    RgbaPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    std::mt19937 rng(3);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* px = &p.pixels[(std::size_t{y} * w + x) * 4];
            const auto noise = static_cast<std::uint8_t>(rng() & 15);
            px[0] = static_cast<std::uint8_t>(x * 255 / w + noise);
            px[1] = static_cast<std::uint8_t>(y * 255 / h + noise);
            px[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
            px[3] = 255;
        }
    }
    return p;
}

double seconds_of(const std::string& command, int runs) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        if (std::system(command.c_str()) != 0) return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Recording a 3840 × 2160 picture copied as a bitmap: PNG encoding, thumbnail, protection and the
// insert; beside ImageMagick's convert making the same PNG and thumbnail from the same picture.
void BM_RecordPicture3840x2160(benchmark::State& state) {
    BenchDir dir;
    auto history = open_history(dir);
    const auto picture = photo_like(3840, 2160);
    std::vector<std::uint8_t> dib;
    {
        // A 32-bit bottom-up bitmap, as the clipboard offers it.
        auto png = *encode_rgba_png(picture);
        dib = *png_to_dib(png);
        std::ofstream(dir.path / "in.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                      static_cast<std::streamsize>(png.size()));
    }
    double ours = 0;
    for (auto _ : state) {
        state.PauseTiming();
        (void)clipboard_clear(*history, true);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto png = dib_to_png(dib);
        auto outcome = record_clip(*history, ImageCapture{std::move(*png)}, history->clock->now_utc());
        benchmark::DoNotOptimize(outcome);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ours /= static_cast<double>(state.iterations());
    const std::string in = (dir.path / "in.png").string();
    const std::string magick = "convert '" + in + "' '" + (dir.path / "out.png").string() + "' && convert '" + in +
                               "' -resize 240x150 -background 'rgb(28,28,30)' -flatten -quality 72 '" +
                               (dir.path / "thumb.jpg").string() + "'";
    const double reference = seconds_of(magick + " >/dev/null 2>&1", 3);
    // Below 1: faster than convert.
    state.counters["convert_s"] = reference;
    state.counters["ours_s"] = ours;
    state.counters["ratio_to_convert"] = reference > 0 ? ours / reference : 0;
}
BENCHMARK(BM_RecordPicture3840x2160)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
