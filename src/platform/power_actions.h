#pragma once
// Locking, sleeping, restarting and shutting down the machine.
namespace brimvale::platform {

enum class PowerAction { lock, sleep, restart, shutdown };

class PowerActions {
public:
    virtual ~PowerActions() = default;
    // True when the action was carried out; a failure carries no detail.
    [[nodiscard]] virtual bool perform(PowerAction action) = 0;
};

}  // namespace brimvale::platform
