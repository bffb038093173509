#include "store/power_gate.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

#include "base/hash.h"

namespace brimvale::store {

std::string_view serialize_power_action(PowerAction action) {
    switch (action) {
    case PowerAction::lock: return "lock";
    case PowerAction::sleep: return "sleep";
    case PowerAction::restart: return "restart";
    case PowerAction::shutdown: return "shutdown";
    }
    return "lock";
}

std::optional<PowerAction> parse_power_action(std::string_view text) {
    for (auto a : {PowerAction::lock, PowerAction::sleep, PowerAction::restart, PowerAction::shutdown})
        if (serialize_power_action(a) == text) return a;
    return std::nullopt;
}

std::string_view power_error_text(PowerError error) {
    switch (error) {
    case PowerError::no_matching_confirmation: return "no matching pending confirmation";
    case PowerError::confirmation_expired: return "confirmation expired";
    case PowerError::action_failed: return "power action failed";
    }
    return "power action failed";
}

nlohmann::ordered_json serialize_power_token(const PowerToken& token) {
    nlohmann::ordered_json out;
    out["token"] = token.token;
    out["action"] = serialize_power_action(token.action);
    out["expires_in_ms"] = token.expires_in_ms;
    return out;
}

PowerGate::PowerGate(std::shared_ptr<platform::PowerActions> actions, std::shared_ptr<const MonotonicClock> clock)
    : m_actions(std::move(actions)), m_clock(std::move(clock)) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(m_keys.data()), sizeof m_keys) != 1) {
        std::random_device rd;  // the system's source, when OpenSSL cannot seed
        for (auto& k : m_keys) k = (std::uint64_t{rd()} << 32) ^ rd();
    }
}

bool PowerGate::expired(const Pending& pending, MonoTime now) {
    const MonoTime age = now > pending.created ? now - pending.created : MonoTime{};
    return age >= kLifetime;
}

std::string PowerGate::make_token_locked() {
    // Each value uses the current key pair, which then moves on by one.
    auto take = [&] {
        auto pair = m_keys;
        ++m_keys[0];
        return pair;
    };
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = since_epoch.count() < 0 ? 0
                                            : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    std::uint8_t time_bytes[16] = {};
    // A 128-bit little-endian count; a signed 64-bit count leaves the upper half zero.
    const auto low = static_cast<std::uint64_t>(ns);
    for (int i = 0; i < 8; ++i) time_bytes[i] = static_cast<std::uint8_t>(low >> (8 * i));
    const auto k1 = take();
    const std::uint64_t first = siphash13(k1[0], k1[1], ByteView(time_bytes, sizeof time_bytes));
    const auto k2 = take();
    const std::uint64_t second = siphash13(k2[0], k2[1], ByteView());
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(second));
    return std::string(text, 32);
}

Result<std::optional<PowerToken>, PowerError> PowerGate::request_power_confirmation(PowerAction action) {
    if (action == PowerAction::lock) {
        if (!m_actions->perform(PowerAction::lock)) return fail(PowerError::action_failed);
        return std::optional<PowerToken>{};
    }
    // No confirmation for what cannot happen: it would only fail on the second click.
    if (!m_actions->can_perform(action)) return fail(PowerError::action_failed);
    const MonoTime now = m_clock->now();
    std::string token;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_pending, [&](const auto& entry) { return expired(entry.second, now); });
        if (m_pending.size() >= kPendingCap) m_pending.clear();
        token = make_token_locked();
        m_pending[token] = Pending{now, action};
    }
    return std::optional<PowerToken>(PowerToken{std::move(token), action, 15'000});
}

Result<void, PowerError> PowerGate::confirm_power_action(std::string_view token, PowerAction action) {
    const MonoTime now = m_clock->now();
    Pending pending;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(token);
        if (it == m_pending.end() || it->second.action != action) return fail(PowerError::no_matching_confirmation);
        pending = it->second;
        m_pending.erase(it);
    }
    if (expired(pending, now)) return fail(PowerError::confirmation_expired);
    if (!m_actions->perform(action)) return fail(PowerError::action_failed);
    return {};
}

void PowerGate::cancel_power_confirmation(std::string_view token) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_pending.find(token); it != m_pending.end()) m_pending.erase(it);
}

std::size_t PowerGate::pending_count() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

}  // namespace brimvale::store
