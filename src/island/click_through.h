#pragma once
// Keeps the island window click-through except while the cursor is over a hit rectangle, and tells
// the page where the cursor is (it gets no pointer events while the window lets clicks through).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/thread.h"
#include "island/hit_area.h"
#include "island/placement.h"
#include "island/sleeper.h"
#include "platform/cursor_source.h"
#include "platform/island_host.h"

namespace brimvale::island {

using namespace std::chrono_literals;

inline constexpr std::string_view k_cursor_frame_event = "cursor-frame";
// The shortest time between two passes, however fast the events come.
inline constexpr std::chrono::milliseconds k_click_through_poll = 16ms;
// Outside the window the position is coarsened to this many page pixels.
inline constexpr double k_coarse_cell = 32;

// The client area: position and size in physical pixels, and the scale factor.
struct IslandRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale = 1.0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Nothing when a query fails or a dimension does not fit 32 signed bits.
std::optional<IslandRect> island_rect(const platform::IslandHost& window);

struct CursorFrame {
    bool present = false;  // over the client area
    bool inside = false;   // over a hit rectangle
    double x = 0;          // page pixels from the window's top-left
    double y = 0;
    friend bool operator==(const CursorFrame&, const CursorFrame&) = default;
};

// {"present", "inside", "x", "y"} in that order.
nlohmann::ordered_json cursor_frame_json(const CursorFrame& frame);

// The frame for a window-local point: exact over the window, coarse elsewhere.
CursorFrame cursor_frame_for(std::int32_t local_x, std::int32_t local_y, const IslandRect& rect, bool inside);

struct ClickThroughState {
    std::optional<bool> applied;  // the click-through value last set
    std::optional<CursorFrame> sent;
    std::optional<std::vector<platform::IslandOutline>> shaped;  // the outlines last given as the window's shape
    std::optional<std::vector<platform::PixelRect>> input_region;  // the input region last given
};

// The current placement, for the outline's corners and fillets; empty means the initial one.
using PlacementSource = std::function<IslandPlacement()>;

// The outline of each hit rectangle (the page publishes the pill's box) at the placement's dock,
// then of each box the page only shows (a card rounded on every corner).
std::vector<platform::IslandOutline> visible_shape_of(const std::vector<HitRect>& rects,
                                                      const IslandPlacement& placement, double scale,
                                                      const std::vector<HitRect>& shown = {});

// The hit rectangles as whole pixels, each grown to cover every pixel it touches.
std::vector<platform::PixelRect> input_region_of(const std::vector<HitRect>& rects);

// Gives the window the input region and the visible shape of the hit areas as they are now. Called
// where the page's new hit areas arrive, before the frame the page painted with them reaches the
// screen: the click-through pass would give them a pass later, when a click on what the panel just
// grew into would still reach the window beneath.
void shape_window_now(platform::IslandHost& window, const HitAreaStore& hit_areas, const IslandPlacement& placement);

// What one tick asks of the window; nothing is asked when nothing changed.
struct ClickThroughActions {
    std::optional<bool> set_click_through;
    std::optional<CursorFrame> emit_frame;
};

// One tick's decision: pure apart from the hit-area lookup. Updates `state` as if the actions
// succeeded (their failures are ignored).
ClickThroughActions click_through_decide(ClickThroughState& state, std::optional<platform::ScreenPoint> cursor,
                                         std::optional<IslandRect> rect, const HitAreaStore& hit_areas);

// One tick against the real window: reads cursor and window, decides, applies.
void click_through_step(ClickThroughState& state, const platform::CursorSource& cursor,
                        platform::IslandHost& window, const HitAreaStore& hit_areas,
                        const PlacementSource& placement = {});

struct ClickThroughParts {
    std::shared_ptr<platform::CursorSource> cursor;
    std::shared_ptr<platform::IslandHost> window;
    std::shared_ptr<const HitAreaStore> hit_areas;
    std::shared_ptr<Sleeper> sleeper;      // default: real sleeping
    std::function<bool()> quit_requested;  // read before each tick; default: never
    PlacementSource placement;             // default: the initial placement
};

// Starts the "click-through" thread. Where the cursor source can tell when the pointer moves, a
// tick comes after each move, each change of the hit area and each of the window's own events
// (moved, resized, the pointer entering, moving over or leaving it), at most one every 16 ms; with
// none of them it sleeps, wherever the pointer is. Where the source cannot tell, it ticks every
// 16 ms. It runs until quit is requested (seen before its next tick) or the thread is asked to
// stop, which also ends its sleep. The error is the system's reason when no thread could be
// started. Dropping the handle stops and joins the thread.
Result<NamedThread, std::string> start_click_through(ClickThroughParts parts);

}  // namespace brimvale::island
