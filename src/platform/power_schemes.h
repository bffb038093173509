#pragma once
// The battery flags, the power schemes and the energy-saver threshold, in the system's own terms.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace brimvale::platform {

struct SchemeGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    friend bool operator==(const SchemeGuid&, const SchemeGuid&) = default;
};

struct PowerStatus {
    std::uint8_t battery_flag = 0;  // bit 7: no system battery
    std::uint8_t system_status_flag = 0;  // bit 0: energy saver on
};

// What the energy view shows, read as one operation. A part that could not be read in time is
// none: unknown, never "off" or "no battery".
struct PowerReading {
    std::optional<bool> has_battery;
    std::optional<bool> energy_saver;
    std::optional<SchemeGuid> active;
    struct Scheme {
        SchemeGuid id;
        std::optional<std::u16string> name;  // none when unreadable
    };
    std::vector<Scheme> schemes;  // in the system's order, at most kMaxPowerSchemes
};

inline constexpr std::uint32_t kMaxPowerSchemes = 32;

// What a change of plan or of energy saver reads and does, as one operation: each part is read
// when first asked for. A part that could not be read in time is none, as in a reading.
class PowerChange {
public:
    virtual ~PowerChange() = default;
    // The schemes in the system's order, at most kMaxPowerSchemes.
    virtual std::optional<std::vector<SchemeGuid>> schemes() = 0;
    virtual std::optional<bool> has_battery() = 0;
    virtual std::optional<SchemeGuid> active_scheme() = 0;
    virtual bool set_active(const SchemeGuid& scheme) = 0;
    virtual bool switch_energy_saver(const SchemeGuid& active, bool on) = 0;
};

class PowerSchemes {
public:
    virtual ~PowerSchemes() = default;
    // The status, the active scheme and the schemes with their names. By default from the
    // operations below, one after the other; a system whose services can stall reads them all by
    // one deadline.
    virtual PowerReading read();
    // A change: by default the operations below, one after the other; a system whose services can
    // stall reads and changes on one connection by one deadline.
    virtual std::unique_ptr<PowerChange> begin_change();
    virtual std::optional<PowerStatus> power_status() = 0;
    virtual std::optional<SchemeGuid> active_scheme() = 0;
    // The scheme at that place of the enumeration; none at the end or on failure.
    virtual std::optional<SchemeGuid> enumerate(std::uint32_t index) = 0;
    // The friendly name as UTF-16 bytes; none when unreadable.
    virtual std::optional<std::u16string> friendly_name(const SchemeGuid& scheme) = 0;
    virtual bool set_active(const SchemeGuid& scheme) = 0;
    // Writes the on-battery energy-saver threshold of the scheme.
    virtual bool write_saver_threshold(const SchemeGuid& scheme, std::uint32_t percent) = 0;
    // Switches energy saver while `active` is the active scheme: by default its on-battery
    // threshold (100 on, 30 off), re-applied so that it takes effect. A system whose energy saver
    // is a scheme of its own switches to or from that one instead.
    virtual bool switch_energy_saver(const SchemeGuid& active, bool on) {
        return write_saver_threshold(active, on ? 100 : 30) && set_active(active);
    }
};

inline PowerReading PowerSchemes::read() {
    PowerReading r;
    // An unreadable status is no battery and energy saver off, as the system itself reports it.
    const auto status = power_status();
    r.has_battery = status && (status->battery_flag & 0x80) == 0;
    r.energy_saver = status && (status->system_status_flag & 1) != 0;
    r.active = active_scheme();
    for (std::uint32_t i = 0; i < kMaxPowerSchemes; ++i) {
        auto g = enumerate(i);
        if (!g) break;
        r.schemes.push_back({*g, std::nullopt});
    }
    for (auto& scheme : r.schemes) scheme.name = friendly_name(scheme.id);
    return r;
}

// The schemes' own operations, each asked in turn.
class SequentialPowerChange final : public PowerChange {
public:
    explicit SequentialPowerChange(PowerSchemes& schemes) : m_schemes(schemes) {}
    std::optional<std::vector<SchemeGuid>> schemes() override {
        std::vector<SchemeGuid> out;
        for (std::uint32_t i = 0; i < kMaxPowerSchemes; ++i) {
            auto g = m_schemes.enumerate(i);
            if (!g) break;
            out.push_back(*g);
        }
        return out;
    }
    // An unreadable status is no battery, as the system itself reports it.
    std::optional<bool> has_battery() override {
        const auto status = m_schemes.power_status();
        return status && (status->battery_flag & 0x80) == 0;
    }
    std::optional<SchemeGuid> active_scheme() override { return m_schemes.active_scheme(); }
    bool set_active(const SchemeGuid& scheme) override { return m_schemes.set_active(scheme); }
    bool switch_energy_saver(const SchemeGuid& active, bool on) override {
        return m_schemes.switch_energy_saver(active, on);
    }

private:
    PowerSchemes& m_schemes;
};

inline std::unique_ptr<PowerChange> PowerSchemes::begin_change() { return std::make_unique<SequentialPowerChange>(*this); }

}  // namespace brimvale::platform
