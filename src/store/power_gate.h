#pragma once
// Sleep, restart and shut down run only on a second, confirming call that brings back the token
// of the first within 15 seconds. Lock runs at once.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "platform/power_actions.h"

namespace brimvale::store {

using platform::PowerAction;

std::string_view serialize_power_action(PowerAction action);
std::optional<PowerAction> parse_power_action(std::string_view text);

enum class PowerError { no_matching_confirmation, confirmation_expired, action_failed };
std::string_view power_error_text(PowerError error);

struct PowerToken {
    std::string token;  // 32 lower-case hexadecimal digits
    PowerAction action = PowerAction::sleep;
    std::uint64_t expires_in_ms = 15'000;
};

// {"token": …, "action": …, "expires_in_ms": 15000}
nlohmann::ordered_json serialize_power_token(const PowerToken& token);

class PowerGate {
public:
    static constexpr MonoTime kLifetime = std::chrono::seconds(15);
    // More live entries than this and a request starts over with an empty table.
    static constexpr std::size_t kPendingCap = 8;

    PowerGate(std::shared_ptr<platform::PowerActions> actions, std::shared_ptr<const MonotonicClock> clock);

    // Nothing when the action was lock and has run; otherwise a fresh token.
    Result<std::optional<PowerToken>, PowerError> request_power_confirmation(PowerAction action);
    Result<void, PowerError> confirm_power_action(std::string_view token, PowerAction action);
    void cancel_power_confirmation(std::string_view token);

    std::size_t pending_count() const;

private:
    struct Pending {
        MonoTime created{};
        PowerAction action = PowerAction::sleep;
    };

    static bool expired(const Pending& pending, MonoTime now);
    std::string make_token_locked();

    std::shared_ptr<platform::PowerActions> m_actions;
    std::shared_ptr<const MonotonicClock> m_clock;
    mutable std::mutex m_mutex;
    std::map<std::string, Pending, std::less<>> m_pending;
    std::array<std::uint64_t, 2> m_keys{};
};

}  // namespace brimvale::store
