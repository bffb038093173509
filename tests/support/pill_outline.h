#pragma once
// The page's pill as it draws it, for tests that look at the island's shape: a box rounded on the
// two corners away from a top screen edge, with a concave fillet of `flare` beyond each end of its
// top side, each overlapping the box by half a page pixel. Physical pixels at `scale`.
#include <cmath>

namespace brimvale::testing {

struct TopPill {
    double x = 0, y = 0, width = 0, height = 0;  // the box, physical pixels
    double radius = 0, flare = 0;                // page pixels
    double scale = 1;

    bool contains(double px, double py) const {
        const double r = radius * scale, f = flare * scale, o = 0.5 * scale;
        const double right = x + width, bottom = y + height;
        if (px >= x && px <= right && py >= y && py <= bottom) {
            // Only the bottom corners are cut.
            for (double cx : {x + r, right - r}) {
                const bool in_corner = (cx == x + r ? px < cx : px > cx) && py > bottom - r;
                if (in_corner && std::hypot(px - cx, py - (bottom - r)) > r) return false;
            }
            return true;
        }
        if (py < y || py > y + f) return false;
        // Left fillet: its box ends half a page pixel inside the pill; the disc sits at its bottom-left.
        if (px >= x - f + o && px <= x + o) return std::hypot(px - (x - f + o), py - (y + f)) >= f;
        if (px >= right - o && px <= right - o + f) return std::hypot(px - (right - o + f), py - (y + f)) >= f;
        return false;
    }

    // Inside (or outside) with room to spare: the pixel's centre and the points `margin` pixels
    // around it all agree, so rounding or blending at the edge cannot decide it.
    bool surely(double px, double py, bool inside, double margin = 1) const {
        for (double dx : {-margin, 0.0, margin})
            for (double dy : {-margin, 0.0, margin})
                if (contains(px + dx, py + dy) != inside) return false;
        return true;
    }
};

}  // namespace brimvale::testing
