#pragma once
// The projection topologies on the X server's RandR outputs: each call opens its own connection,
// reads the connected outputs and their CRTCs, and for a change lays them out afresh.
#include <memory>

#include "platform/display_config.h"

namespace brimvale::platform {

std::shared_ptr<DisplayConfig> make_randr_display_config();

}  // namespace brimvale::platform
