#include "app/page_delivery.h"

#include <mutex>
#include <utility>

#include "shell/event_hold.h"

namespace brimvale::app {

namespace {

// The listening to a hand-moved clock, dropped once the report is settled.
struct Watch {
    std::mutex mutex;
    std::shared_ptr<void> listening;
};

}  // namespace

tasks::DeliveredEventSink page_delivery_sink(shell::AppHandle app, std::weak_ptr<Runtime> runtime,
                                             std::shared_ptr<const MonotonicClock> clock,
                                             std::chrono::milliseconds limit) {
    if (!clock) clock = std::make_shared<SystemMonotonicClock>();
    return [app, runtime, clock, limit](std::string_view event, nlohmann::ordered_json payload,
                                        std::function<void(Result<void, std::string>)> delivered) {
        auto watch = std::make_shared<Watch>();
        auto report = std::make_shared<shell::DeliveryReport>(
            [watch, runtime, delivered = std::move(delivered)](Result<void, std::string> outcome) {
                {
                    std::lock_guard lock(watch->mutex);
                    watch->listening.reset();
                }
                auto rt = runtime.lock();
                if (!rt || rt->is_shut_down()) return delivered(std::move(outcome));
                rt->spawn([delivered, outcome = std::move(outcome)]() mutable { delivered(std::move(outcome)); });
            });
        const MonoTime deadline = clock->now() + limit;
        std::weak_ptr<shell::DeliveryReport> weak = report;
        auto check = [weak, clock, deadline] {
            if (clock->now() < deadline) return;
            if (auto r = weak.lock()) r->settle(fail(std::string(kPageNotReadyText)));
        };
        if (const ClockMoves* moves = clock->moves()) {
            std::lock_guard lock(watch->mutex);
            watch->listening = moves->listen(check);
        }
        if (auto rt = runtime.lock()) (void)rt->call_after(limit, check);
        app.emit(event, std::move(payload), std::move(report));
    };
}

}  // namespace brimvale::app
