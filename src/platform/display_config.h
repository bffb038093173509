#pragma once
// The display configuration: the current projection topology, the display paths and applying one
// of the stored topologies.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"

namespace brimvale::platform {

struct DisplayPath {
    std::uint64_t adapter = 0;  // the target's adapter
    std::uint32_t target = 0;
    bool available = false;
};

class DisplayConfig {
public:
    virtual ~DisplayConfig() = default;
    // The topology id (1 internal, 2 clone, 4 extend, 8 external); none when the query fails.
    virtual std::optional<std::uint32_t> current_topology() = 0;
    // Every possible path; none when the query fails.
    virtual std::optional<std::vector<DisplayPath>> all_paths() = 0;
    // Applies the stored topology with that id; false when refused.
    virtual bool apply_topology(std::uint32_t topology) = 0;
};

}  // namespace brimvale::platform
