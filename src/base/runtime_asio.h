#pragma once
// Access to the runtime's Asio context, for the few .cpp files that speak network protocols.
#include <boost/asio/io_context.hpp>

#include "base/runtime.h"

namespace brimvale {

boost::asio::io_context& runtime_io_context(Runtime& runtime);

}  // namespace brimvale
