#include <benchmark/benchmark.h>

#include <vector>

#include "island/click_through.h"
#include "island/geometry.h"
#include "island/hit_area.h"

// One click-through tick against a full list of 16 rectangles, the cursor in none of them: it runs
// every 16 ms for the life of the program.
static void BM_ClickThroughTick16Rects(benchmark::State& state) {
    using namespace brimvale::island;
    HitAreaStore hit_areas;
    (void)hit_areas.publish(1, std::vector<HitRect>(16, HitRect{100, 0, 200, 40}));
    const IslandRect rect{500, 0, 1.0, 960, 760};
    ClickThroughState tick_state;
    std::int32_t x = 0;
    for (auto _ : state) {
        x = (x + 37) % 2000;
        benchmark::DoNotOptimize(click_through_decide(tick_state, brimvale::platform::ScreenPoint{x, 900}, rect,
                                                      hit_areas));
    }
}
BENCHMARK(BM_ClickThroughTick16Rects);

// A drop: area lookup over four displays, docking and the window origin.
static void BM_DockDrop(benchmark::State& state) {
    using namespace brimvale::island;
    const std::vector<WorkArea> areas = {
        {0, 0, 1920, 1040, 1}, {1920, 0, 4480, 1440, 1.5}, {-1920, 0, 0, 1080, 1}, {0, 1080, 1920, 2120, 1}};
    double x = -3000;
    for (auto _ : state) {
        x = x > 6000 ? -3000 : x + 13;
        const auto area = *find_work_area(areas, x, 700);
        const auto anchor = snap_to_dock(area, x, 700);
        benchmark::DoNotOptimize(window_origin_for_dock(area, anchor.dock, anchor.x, anchor.y, area.scale));
    }
}
BENCHMARK(BM_DockDrop);

BENCHMARK_MAIN();
