#pragma once
// The island's outline rasterised for an X shape: the pixels whose centres lie inside it.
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

}  // namespace brimvale::shell::gtk
