#pragma once
// The island's outline rasterised for an X shape: the pixels whose centres lie inside it; and the
// box around it, for repainting what a smaller outline leaves.
#include <vector>

#include "platform/island_host.h"

namespace brimvale::shell::gtk {

struct MaskRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const MaskRect&, const MaskRect&) = default;
};

// Y-X banded rectangles covering every pixel of the `width` × `height` area whose centre lies inside
// one of the outlines (physical pixels), and no other.
std::vector<MaskRect> outline_mask(const std::vector<platform::IslandOutline>& outlines, int width, int height);

// The whole pixels that hold the outlines with their fillets (physical pixels); empty (zero
// width) when there are none or they cover nothing.
MaskRect outline_bounds(const std::vector<platform::IslandOutline>& outlines);

// Whether `inner` lies inside `outer`; an empty `inner` always does.
bool covers(const MaskRect& outer, const MaskRect& inner);

}  // namespace brimvale::shell::gtk
