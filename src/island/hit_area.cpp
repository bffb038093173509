#include "island/hit_area.h"

#include <cmath>

namespace brimvale::island {
namespace {

bool within_limit(double v) { return std::isfinite(v) && std::abs(v) <= k_max_hit_coordinate; }

bool valid_rect(const HitRect& r) {
    return within_limit(r.x) && within_limit(r.y) && within_limit(r.width) && r.width >= 0 &&
           std::isfinite(r.height) && r.height >= 0 && r.height <= k_max_hit_coordinate;
}

}  // namespace

std::string_view hit_area_error_text(HitAreaError error) {
    switch (error) {
        case HitAreaError::stale_version: return "stale hit area version";
        case HitAreaError::too_many_rects: return "too many hit rectangles";
        case HitAreaError::invalid_rect: return "invalid hit rectangle";
    }
    return "invalid hit rectangle";
}

Result<void, HitAreaError> HitAreaStore::publish(std::uint64_t version, std::vector<HitRect> rects,
                                                 std::vector<HitRect> shown) {
    if (rects.size() > k_max_hit_rects || shown.size() > k_max_hit_rects) return fail(HitAreaError::too_many_rects);
    for (const auto* list : {&rects, &shown})
        for (const auto& r : *list)
            if (!valid_rect(r)) return fail(HitAreaError::invalid_rect);
    {
        std::lock_guard lock(m_mutex);
        if (version <= m_version) return fail(HitAreaError::stale_version);
        m_version = version;
        m_rects = std::move(rects);
        m_shown = std::move(shown);
    }
    m_listeners.notify();
    return {};
}

bool HitAreaStore::contains(std::int32_t x, std::int32_t y) const {
    const double px = x, py = y;
    std::lock_guard lock(m_mutex);
    for (const auto& r : m_rects)
        if (r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height) return true;
    return false;
}

void HitAreaStore::reset_for_page_load() {
    {
        std::lock_guard lock(m_mutex);
        m_rects.clear();
        m_shown.clear();
        m_version = 0;
    }
    m_listeners.notify();
}

std::uint64_t HitAreaStore::version() const {
    std::lock_guard lock(m_mutex);
    return m_version;
}

std::vector<HitRect> HitAreaStore::rects() const {
    std::lock_guard lock(m_mutex);
    return m_rects;
}

std::vector<HitRect> HitAreaStore::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

Result<void, std::string> publish_hit_area(HitAreaStore& store, std::uint64_t version, std::vector<HitRect> rects,
                                           std::vector<HitRect> shown) {
    auto published = store.publish(version, std::move(rects), std::move(shown));
    if (!published) return fail(std::string(hit_area_error_text(published.error())));
    return {};
}

Result<HitRect, std::string> hit_rect_from_json(const nlohmann::json& value) {
    static constexpr const char* k_fields[] = {"x", "y", "width", "height"};
    double out[4] = {};
    if (value.is_array()) {
        if (value.size() != 4) return fail(std::string("expected an array of 4 numbers"));
        for (std::size_t i = 0; i < 4; ++i) {
            if (!value[i].is_number()) return fail(std::string("expected a number at index ") + std::to_string(i));
            out[i] = value[i].get<double>();
        }
    } else if (value.is_object()) {
        for (std::size_t i = 0; i < 4; ++i) {
            const auto it = value.find(k_fields[i]);
            if (it == value.end()) return fail(std::string("missing field `") + k_fields[i] + "`");
            if (!it->is_number()) return fail(std::string("field `") + k_fields[i] + "` is not a number");
            out[i] = it->get<double>();
        }
    } else {
        return fail(std::string("expected a rectangle object or array"));
    }
    return HitRect{out[0], out[1], out[2], out[3]};
}

}  // namespace brimvale::island
