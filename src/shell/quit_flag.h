#pragma once
// Set once when the event loop ends; the long-lived loops read it on every pass and stop.
#include <atomic>

namespace brimvale::shell {

struct QuitFlag {
    std::atomic<bool> quit{false};
    void set() { quit.store(true); }
    bool is_set() const { return quit.load(); }
};

}  // namespace brimvale::shell
