#pragma once
// The clock network deadlines are measured on.
#include <chrono>
#include <memory>
#include <optional>

#include "base/clock.h"

namespace brimvale::net {

// The system clock moves by itself, so a wait sleeps the remaining time in one go. A clock moved
// by hand (tests, the harness's test clock) is read again every `recheck`, so a deadline passes
// soon after the clock is advanced past it, with no real waiting.
struct NetClock {
    std::shared_ptr<const MonotonicClock> clock = std::make_shared<SystemMonotonicClock>();
    std::chrono::milliseconds recheck{0};  // 0: the clock keeps real time

    MonoTime now() const { return clock->now(); }

    static NetClock system() { return {}; }
    static NetClock manual(std::shared_ptr<const MonotonicClock> clock,
                           std::chrono::milliseconds recheck = std::chrono::milliseconds(2)) {
        return {std::move(clock), recheck};
    }
};

// Connect covers name resolution, TCP and TLS (and a WebSocket's opening handshake); read covers
// each wait for the peer's next bytes; total covers the whole exchange, body included.
struct Timeouts {
    std::optional<std::chrono::milliseconds> connect;
    std::optional<std::chrono::milliseconds> read;
    std::optional<std::chrono::milliseconds> total;
};

}  // namespace brimvale::net
