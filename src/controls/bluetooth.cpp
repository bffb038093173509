#include "controls/bluetooth.h"

#include <algorithm>

#include "base/text.h"
#include "controls/text_rules.h"

namespace brimvale::controls {

void to_json(nlohmann::ordered_json& j, const BluetoothDevice& d) {
    j = nlohmann::ordered_json{{"id", d.id}, {"name", d.name}, {"connected", d.connected}, {"low_energy", d.low_energy}};
}

std::string to_string(BluetoothError error) {
    switch (error) {
        case BluetoothError::not_bluetooth: return "that is not a Bluetooth device";
        case BluetoothError::pairing_refused: return "the device did not accept pairing";
        case BluetoothError::not_removed: return "the device could not be removed";
        case BluetoothError::unavailable: return "Bluetooth is not available";
        case BluetoothError::pairing_timed_out: return "the pairing timed out";
        case BluetoothError::not_connected: return "the device was paired but did not connect";
    }
    return "Bluetooth is not available";
}

std::vector<BluetoothDevice> merge_bluetooth_lists(std::vector<BluetoothDevice> classic,
                                                   std::vector<BluetoothDevice> low_energy) {
    std::vector<BluetoothDevice> all = std::move(classic);
    for (auto& d : low_energy) all.push_back(std::move(d));
    std::erase_if(all, [](const BluetoothDevice& d) { return is_blank(d.name); });
    std::vector<std::string> keys;
    for (const auto& d : all) keys.push_back(to_lower_full(d.name));
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (all[a].connected != all[b].connected) return all[a].connected;
        return keys[a] < keys[b];
    });
    std::vector<BluetoothDevice> out;
    for (auto i : order) {
        auto& d = all[i];
        auto kept = std::find_if(out.begin(), out.end(), [&](const BluetoothDevice& k) { return k.name == d.name; });
        if (kept == out.end()) out.push_back(std::move(d));
        else if (kept->low_energy && !d.low_energy) *kept = std::move(d);
    }
    return out;
}

std::vector<BluetoothDevice> BluetoothControl::query(bool low_energy, bool paired) const {
    std::vector<BluetoothDevice> out;
    auto found = m_bt->find(low_energy, paired);
    if (!found) return out;
    for (auto& e : *found) {
        if (!e.id) continue;
        out.push_back({to_valid_utf8(*e.id), e.name ? to_valid_utf8(*e.name) : std::string(), e.connected.value_or(false),
                       low_energy});
    }
    return out;
}

std::vector<BluetoothDevice> BluetoothControl::listing(bool paired) const {
    return merge_bluetooth_lists(query(false, paired), query(true, paired));
}

Result<void, BluetoothError> BluetoothControl::lookup(const std::string& id) const {
    const bool classic = id.size() <= 512 && id.starts_with("Bluetooth#");
    const bool low_energy = id.size() >= 12 && id.starts_with("BluetoothLE#");
    if (!classic && !low_energy) return fail(BluetoothError::not_bluetooth);
    if (!is_valid_utf8(id)) return fail(BluetoothError::not_bluetooth);
    if (has_control_char(id)) return fail(BluetoothError::not_bluetooth);
    if (!m_bt->lookup(id)) return fail(BluetoothError::unavailable);
    return {};
}

Result<void, BluetoothError> BluetoothControl::pair(const std::string& id) const {
    BRIMVALE_TRY_VOID(lookup(id));
    auto outcome = m_bt->pair(id);
    if (!outcome) return fail(BluetoothError::unavailable);
    if (outcome->status == 3) return {};
    if (outcome->status == 7) return fail(BluetoothError::pairing_timed_out);
    if (outcome->status != 0) return fail(BluetoothError::pairing_refused);
    if (!outcome->connected) return fail(BluetoothError::not_connected);
    return {};
}

Result<void, BluetoothError> BluetoothControl::unpair(const std::string& id) const {
    BRIMVALE_TRY_VOID(lookup(id));
    auto status = m_bt->unpair(id);
    if (!status || (*status != 0 && *status != 1)) return fail(BluetoothError::not_removed);
    return {};
}

}  // namespace brimvale::controls
