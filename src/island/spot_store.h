#pragma once
// Where the island's spot is kept between runs (the setting `island_spot`).
#include <optional>
#include <string>

#include "base/result.h"
#include "island/geometry.h"

namespace brimvale::island {

inline constexpr const char* k_island_spot_key = "island_spot";

class SpotStore {
public:
    virtual ~SpotStore() = default;
    // The stored text, nothing when no spot was ever saved; an error when the store cannot be read.
    virtual Result<std::optional<std::string>, std::string> load_island_spot() = 0;
    // Writes the text later, off the caller's thread; a failed write is dropped.
    virtual void save_island_spot(std::string text) = 0;
};

// The spot to start from: nothing when absent, unreadable or malformed.
std::optional<IslandSpot> startup_island_spot(SpotStore& store);

}  // namespace brimvale::island
