#include "island/spot_store.h"

namespace brimvale::island {

std::optional<IslandSpot> startup_island_spot(SpotStore& store) {
    auto text = store.load_island_spot();
    if (!text) return std::nullopt;
    return parse_island_spot(text->value_or(""));
}

}  // namespace brimvale::island
