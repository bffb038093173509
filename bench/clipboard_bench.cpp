// The clipboard's figures: the list over 10,000 recorded items (in process and through a running
// harness), and pictures recorded and previewed beside ImageMagick's convert doing the same work.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "clipboard/commands.h"
#include "clipboard/history.h"
#include "clipboard/image.h"
#include "clipboard/recording.h"
#include "report.h"
#include "store/migrations.h"
#include "store/protector.h"
#include "support/harness_client.h"
#include "support/process.h"

namespace {

using namespace brimvale;
using namespace brimvale::clipboard;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 10'000;

struct BenchDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("brimvale-bench-" + std::to_string(std::random_device{}()));
    BenchDir() { std::filesystem::create_directories(path / "data"); }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // Where the harness, given this folder as its config home, keeps its protector key.
    std::filesystem::path key() const { return path / "config" / "brimvale" / "protector.key"; }
    std::filesystem::path db() const { return path / "data" / "brimvale.db"; }
};

std::shared_ptr<ClipboardHistory> open_history(const BenchDir& dir) {
    auto pool = store::open_store(dir.db());
    if (!pool) return nullptr;
    return make_clipboard_history(*pool, store::make_key_file_protector(dir.key()));
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// 10,000 copies recorded through the clipboard's own recording step (texts, links, code, files),
// the newest within the last hours so the retention keeps them all; every 50th is pinned.
struct ListFixture {
    BenchDir dir;
    std::shared_ptr<ClipboardHistory> history = open_history(dir);

    ListFixture() {
        const std::int64_t now = history->clock->now_utc();
        for (int i = 0; i < kRows; ++i) {
            const std::string n = std::to_string(i);
            ClipCapture capture;
            switch (i % 4) {
                case 0: capture = TextCapture{"A note about item " + n + " with a few more words in it"}; break;
                case 1: capture = TextCapture{"https://example.com/page/" + n}; break;
                case 2: capture = TextCapture{"const value" + n + " = () => { return 1; };\nexport default value;"}; break;
                default: capture = FilesCapture{{"C:\\Users\\me\\Documents\\file" + n + ".txt"}};
            }
            (void)record_clip(*history, capture, now - kRows + i);
        }
        (void)history->pool.run([](store::Connection& c) {
            return c.execute("UPDATE clipboard_items SET pinned = 1 WHERE id % 50 = 0");
        });
    }
};

ListFixture& list_fixture() {
    static ListFixture fixture;
    return fixture;
}

// The command itself, in process.
void BM_ClipboardList600Of10000(benchmark::State& state) {
    auto& fixture = list_fixture();
    const std::string query = state.range(0) ? "item" : "";
    for (auto _ : state) {
        auto listed = clipboard_list(*fixture.history, query, std::nullopt);
        if (!listed || listed->empty() || (query.empty() && listed->size() != 600u)) state.SkipWithError("unexpected list");
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(BM_ClipboardList600Of10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The page's round trip of clipboard_list against a running harness over the same rows.
void list_through_harness() {
    auto& fixture = list_fixture();
    const std::filesystem::path config = fixture.dir.path / "config";
    testing::ChildProcess harness({BRIMVALE_HARNESS_PATH, "--data-dir", (fixture.dir.path / "data").string()},
                                  {"XDG_CONFIG_HOME=" + config.string()});
    auto line = harness.read_line(std::chrono::seconds(60));
    if (!line) {
        std::printf("the harness did not start\n");
        return;
    }
    testing::WsClient ipc(testing::json::parse(*line)["ipc"].get<std::string>());
    int id = 0;
    const std::string queries[] = {"", "item"};
    std::vector<double> samples[2];
    // The plain list and the query take turns, so both see the same machine.
    for (int i = 0; i < 60; ++i) {
        for (int q = 0; q < 2; ++q) {
            const std::string& query = queries[q];
            // The clock runs from the request's first byte to the reply's last: the client reads the
            // whole frame as text and parses it only after the clock stops.
            const int sent_id = ++id;
            const std::string request =
                testing::json{{"id", sent_id}, {"cmd", "clipboard_list"}, {"args", {{"query", query}}}}.dump();
            const auto start = Clock::now();
            ipc.send_text(request);
            std::string text = ipc.receive_text();
            while (text.starts_with("{\"event\"")) text = ipc.receive_text();
            const double took = seconds_since(start);
            const auto reply = testing::json::parse(text, nullptr, false);
            if (!reply.is_object() || reply.value("id", 0) != sent_id || !reply.value("ok", false) ||
                reply["value"].empty() || (query.empty() && reply["value"].size() != 600u)) {
                std::printf("unexpected list reply\n");
                return;
            }
            if (i >= 10) samples[q].push_back(took);  // after warming up
        }
    }
    bench::report_below("clipboard_list 600 of 10,000 through the harness, p50", median(samples[0]), 0.003);
    bench::report_below("clipboard_list 600 of 10,000 with a query, through the harness, p50", median(samples[1]), 0.003);
    harness.close_stdin();
    harness.signal(SIGTERM);
    (void)harness.wait(std::chrono::seconds(10));
}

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

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Wall time of one shell command, or -1 when it fails.
double time_command(const std::string& command) {
    const auto start = Clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
    return seconds_since(start);
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// convert's side of one request: the picture read once, each output written from it.
std::string convert_outputs(const std::filesystem::path& in, const std::string& png_out,
                            const std::vector<std::pair<std::string, std::string>>& jpegs) {
    std::string command = "convert " + quoted(in);
    if (!png_out.empty()) command += " -write " + png_out;
    for (const auto& [box, out] : jpegs) {
        command += " \\( +clone -resize " + box + " -background 'rgb(28,28,30)' -flatten -quality " +
                   (box == "240x150" ? "72" : "82") + " -write " + out + " +delete \\)";
    }
    return command + " null:";
}

// What the user waits for: a bitmap placed on the harness's clipboard by another program, until the
// page hears "clipboard-changed". The clock starts when the control channel answers that the copy is
// in place; the median of three copies, each a different picture so none is a repeat.
double bitmap_copy_through_harness(std::vector<std::uint8_t> dib) {
    BenchDir dir;
    testing::ChildProcess harness({BRIMVALE_HARNESS_PATH, "--data-dir", (dir.path / "data").string()},
                                  {"XDG_CONFIG_HOME=" + (dir.path / "config").string()});
    auto line = harness.read_line(std::chrono::seconds(60));
    if (!line) {
        std::printf("the harness did not start\n");
        return -1;
    }
    const auto ready = testing::json::parse(*line);
    testing::WsClient ipc(ready["ipc"].get<std::string>());
    testing::WsClient control(ready["control"].get<std::string>());
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        dib[40] = static_cast<std::uint8_t>(dib[40] + 1);  // the first pixel's blue
        const std::string request =
            testing::json{{"op", "clipboard_copy_as_app"},
                          {"formats", testing::json::array({{{"kind", "dib"}, {"base64", base64_encode(dib)}}})}}
                .dump();
        control.send_text(request);
        const auto reply = testing::json::parse(control.receive_text(), nullptr, false);
        const auto start = Clock::now();
        if (!reply.is_object() || !reply.value("ok", false)) {
            std::printf("the copy was refused\n");
            return -1;
        }
        while (true) {
            const auto message = testing::json::parse(ipc.receive_text(), nullptr, false);
            if (message.is_object() && message.value("event", "") == "clipboard-changed") break;
        }
        runs.push_back(seconds_since(start));
    }
    harness.close_stdin();
    harness.signal(SIGTERM);
    (void)harness.wait(std::chrono::seconds(10));
    return median(runs);
}

// The picture figures. Ours is the median of three runs; convert runs once, in the same run.
void pictures() {
    BenchDir dir;
    auto history = open_history(dir);
    const auto picture = photo_like(3840, 2160);
    const auto dib = *png_to_dib(*encode_rgba_png(picture));
    {
        // The same bitmap as a .bmp file for convert: the 14-byte file header, then the block.
        std::vector<std::uint8_t> bmp = {'B', 'M'};
        const auto total = static_cast<std::uint32_t>(14 + dib.size());
        for (std::uint32_t v : {total, 0u, 14u + 40u})
            for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        bmp.insert(bmp.end(), dib.begin(), dib.end());
        write_file(dir.path / "in.bmp", bmp);
    }

    // A bitmap copy: recorded (PNG, thumbnail, protection, insert), then its preview asked for.
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        (void)clipboard_clear(*history, true);
        const auto start = Clock::now();
        auto png = dib_to_png(dib);
        auto recorded = record_clip(*history, ImageCapture{std::move(*png)}, history->clock->now_utc() + i);
        auto items = clipboard_list(*history, "", ClipKind::image);
        auto preview = clipboard_preview(*history, items->front().id);
        runs.push_back(seconds_since(start));
        if (!recorded || !preview) std::printf("the bitmap was not recorded\n");
    }
    const auto out = [&](const char* name) { return quoted(dir.path / name); };
    const double convert_bitmap =
        time_command(convert_outputs(dir.path / "in.bmp", out("out.png"), {{"240x150", out("thumb.jpg")}})) +
        time_command(convert_outputs(dir.path / "out.png", "", {{"640x400", out("preview.jpg")}}));
    bench::report_ratio("3840x2160 bitmap copy: record (PNG + 240 thumbnail) + 640 preview", median(runs),
                        "convert, same outputs", convert_bitmap, 0.3);
    bench::report_ratio("3840x2160 bitmap copied in the harness: copy to clipboard-changed",
                        bitmap_copy_through_harness(dib), "convert writing the PNG, thumbnail and preview",
                        convert_bitmap, 0.3);

    // A PNG copy, as another program wrote it (convert's PNG of the same picture).
    const auto copied = read_file(dir.path / "out.png");
    runs.clear();
    for (int i = 0; i < 3; ++i) {
        (void)clipboard_clear(*history, true);
        const auto start = Clock::now();
        auto recorded = record_clip(*history, ImageCapture{copied}, history->clock->now_utc() + i);
        auto items = clipboard_list(*history, "", ClipKind::image);
        auto preview = clipboard_preview(*history, items->front().id);
        runs.push_back(seconds_since(start));
        if (!recorded || !preview) std::printf("the PNG was not recorded\n");
    }
    const double convert_png =
        time_command(convert_outputs(dir.path / "out.png", "", {{"240x150", out("thumb.jpg")}})) +
        time_command(convert_outputs(dir.path / "out.png", "", {{"640x400", out("preview.jpg")}}));
    bench::report_ratio("3840x2160 PNG copy: record (240 thumbnail) + 640 preview", median(runs),
                        "convert, same outputs", convert_png, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    // A run narrowed to some benchmarks skips the figures.
    bool figures = true;
    for (int i = 1; i < argc; ++i) figures &= !std::string_view(argv[i]).starts_with("--benchmark_filter");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!figures) return 0;
    list_through_harness();
    pictures();
    return 0;
}
