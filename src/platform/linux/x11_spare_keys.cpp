#include "platform/linux/x11_spare_keys.h"

namespace brimvale::platform {

namespace {

constexpr std::uint32_t kLockReleased = 1;
constexpr std::size_t kHeaderWords = 5;
// Key codes run from 8 to 255.
constexpr std::size_t kMaxBindings = 256;

}  // namespace

std::vector<std::uint32_t> encode_spare_key_records(const std::vector<SpareKeyRecord>& records) {
    std::vector<std::uint32_t> out;
    for (const auto& r : records) {
        out.push_back(r.owner);
        out.push_back(static_cast<std::uint32_t>(r.token >> 32));
        out.push_back(static_cast<std::uint32_t>(r.token));
        out.push_back(r.lock_released ? kLockReleased : 0);
        out.push_back(static_cast<std::uint32_t>(r.bindings.size()));
        for (const auto& b : r.bindings) {
            out.push_back(b.code);
            out.push_back(b.keysym);
        }
    }
    return out;
}

std::vector<SpareKeyRecord> decode_spare_key_records(std::span<const std::uint32_t> words) {
    std::vector<SpareKeyRecord> out;
    if (words.size() > kSpareKeyRecordsMaxWords) words = words.first(kSpareKeyRecordsMaxWords);
    std::size_t at = 0;
    while (words.size() - at >= kHeaderWords) {
        SpareKeyRecord r;
        r.owner = words[at];
        r.token = (static_cast<std::uint64_t>(words[at + 1]) << 32) | words[at + 2];
        const std::uint32_t flags = words[at + 3];
        const std::uint32_t count = words[at + 4];
        at += kHeaderWords;
        // A count that cannot be right leaves no way to tell where the next record begins.
        if (count > kMaxBindings || (words.size() - at) / 2 < count) break;
        bool bad = r.owner == 0 || (flags & ~kLockReleased) != 0;
        r.lock_released = (flags & kLockReleased) != 0;
        for (std::uint32_t i = 0; i < count; ++i, at += 2) {
            if (words[at] < 8 || words[at] > 255 || words[at + 1] == 0) bad = true;
            r.bindings.push_back({static_cast<std::uint8_t>(words[at]), words[at + 1]});
        }
        // A record of known length that does not parse is skipped alone.
        if (!bad) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace brimvale::platform
