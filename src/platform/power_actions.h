#pragma once
// Locking, sleeping, restarting and shutting down the machine.
namespace brimvale::platform {

enum class PowerAction { lock, sleep, restart, shutdown };

class PowerActions {
public:
    virtual ~PowerActions() = default;
    // True when the action was carried out; a failure carries no detail.
    [[nodiscard]] virtual bool perform(PowerAction action) = 0;
    // False where the action cannot be carried out at all (nothing here to do it, or it is refused
    // outright), so that no confirmation is asked for in vain.
    [[nodiscard]] virtual bool can_perform(PowerAction) { return true; }
};

}  // namespace brimvale::platform
