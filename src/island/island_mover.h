#pragma once
// The island window's mover: the start-up placement, the current placement the page asks for, and
// the drag that follows the mouse, throws, docks and glides the window into place.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/result.h"
#include "island/placement.h"
#include "island/sleeper.h"
#include "island/spot_store.h"
#include "platform/cursor_source.h"
#include "platform/island_host.h"

namespace brimvale::island {

// Starts one drag's body on its own thread; false when no thread could be started.
using DragLauncher = std::function<bool(std::function<void(std::stop_token)> body)>;

// The real launcher: a detached thread named "island-drag".
DragLauncher detached_drag_launcher();

struct IslandMoverParts {
    std::shared_ptr<platform::IslandHost> window;
    std::shared_ptr<platform::CursorSource> cursor;
    std::shared_ptr<SpotStore> store;
    std::shared_ptr<const MonotonicClock> clock;  // default: the system's
    std::shared_ptr<Sleeper> sleeper;             // default: real sleeping
    DragLauncher launcher;                        // default: detached_drag_launcher()
};

class IslandMover : public std::enable_shared_from_this<IslandMover> {
public:
    // Starts with the initial placement, drag generation 0 and no drag active.
    static std::shared_ptr<IslandMover> create(IslandMoverParts parts);
    ~IslandMover();
    IslandMover(const IslandMover&) = delete;
    IslandMover& operator=(const IslandMover&) = delete;

    IslandPlacement placement() const;
    std::uint64_t drag_generation() const { return m_generation.load(); }
    bool drag_active() const { return m_drag_active.load(); }

    // The start-up placement: the spot when a display holds it, else the top centre of the primary
    // display. Without a primary display or any display nothing moves and nothing is sent.
    void place(std::optional<IslandSpot> spot);
    // After the displays changed: placed again from where its pill touches now, so it stays on
    // its display, or goes where the start-up placement puts it when that display is gone. A
    // display that changed its size or scale (its top-left kept) keeps the island where it was
    // along its edges, as far in as before: a centred island stays centred. Nothing while a drag
    // follows the mouse.
    void keep_on_a_display();
    // Starts a drag when a mouse button is held and no drag follows the mouse yet.
    bool begin_drag();
    // One whole drag, as run on its thread.
    void run_drag(std::uint64_t generation, std::stop_token stop);
    // Ends every running drag at its next pass, without its drop.
    void stop_drags() { m_stop.request_stop(); }

private:
    explicit IslandMover(IslandMoverParts parts);
    void store_placement(const IslandPlacement& placement);
    void docked_in(const WorkArea& area, const DockAnchor& anchor);
    bool overtaken(std::uint64_t generation, std::stop_token stop) const;
    void sleep_poll();

    IslandMoverParts m_parts;
    std::stop_source m_stop;
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<bool> m_drag_active{false};
    mutable std::mutex m_mutex;
    IslandPlacement m_placement = IslandPlacement::initial();
    // The work area and anchor of the last docking, physical pixels: a display that changes under
    // the island is told from them.
    std::optional<std::pair<WorkArea, DockAnchor>> m_docked;
};

// The start-up placement (see IslandMover::place).
void place_island(IslandMover& mover, std::optional<IslandSpot> spot);

// Command bodies. Neither can fail; the result type matches the other commands.
Result<IslandPlacement, std::string> island_placement(const IslandMover& mover);
Result<bool, std::string> island_drag_begin(IslandMover& mover);

}  // namespace brimvale::island
