#pragma once
// The island's outline for a window that cannot be see-through and is cut to what the page draws:
// the pill's box (the hit rectangle the page publishes), the corner radii and fillets of the pill
// shape that box is, at the placement's dock.
#include <vector>

#include "island/hit_area.h"
#include "island/placement.h"
#include "platform/island_host.h"

namespace brimvale::island {

// Page pixels: the corner radius and the fillet size of the page's pill shapes.
struct PillLook {
    double radius = 0;
    double flare = 0;
    friend bool operator==(const PillLook&, const PillLook&) = default;
};

// The shape a box of `width` × `height` page pixels is: rest, near (widened to 500 and taller for a
// long label), preview, floating or the open
// panel, told by its size (give or take the page's snapping to device pixels). A box between two
// shapes (while the pill springs from one to the other) takes the panel's look.
PillLook pill_look_for(double width, double height, IslandDock dock, bool dragging);

// The outline of one published rectangle (physical pixels) at `scale` device pixels a page pixel.
platform::IslandOutline outline_of(const HitRect& box, const IslandPlacement& placement, double scale);

// Page pixels: the corner radius of the card the page shows beside the pill (the region toast).
inline constexpr double k_shown_card_radius = 18;

// The outline of a box the page only shows (physical pixels): a card rounded on all four corners.
platform::IslandOutline shown_outline_of(const HitRect& box, double scale);

}  // namespace brimvale::island
