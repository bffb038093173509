#pragma once
// Whether the model is offered web search at all; read by the search tool at each call.
#include <atomic>

#include "store/store_handle.h"

namespace brimvale::assistant {

struct WebSearchSwitch {
    explicit WebSearchSwitch(bool on_at_start) : on(on_at_start) {}
    std::atomic<bool> on;
};

// `web_search_enabled`: on unless the stored text is exactly "0"; a failed read counts as on.
bool web_search_enabled_at_startup(const store::StoreHandle& store);

}  // namespace brimvale::assistant
