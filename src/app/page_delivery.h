#pragma once
// An event whose sender must know that the page got it (a reminder): the host holds it until the
// page is ready; past the limit it counts as not delivered and is not shown later.
#include <chrono>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/runtime.h"
#include "shell/app.h"
#include "tasks/executor.h"

namespace brimvale::app {

// Long enough for a slow start or a page loaded again after its web process ended.
inline constexpr std::chrono::milliseconds kPageReadyLimit{60'000};
inline constexpr std::string_view kPageNotReadyText = "the island's page was not ready to show it";

// The report comes on a task of `runtime`, never on the host's thread. The limit is measured on
// `clock` (the harness's test clock moves it by hand).
tasks::DeliveredEventSink page_delivery_sink(shell::AppHandle app, std::weak_ptr<Runtime> runtime,
                                             std::shared_ptr<const MonotonicClock> clock,
                                             std::chrono::milliseconds limit = kPageReadyLimit);

}  // namespace brimvale::app
