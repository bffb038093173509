#include "island/drag_motion.h"

#include <algorithm>
#include <cmath>

namespace brimvale::island {

void DragSamples::add(MonoTime now, double x, double y) {
    m_samples.push_back({now, x, y});
    while (!m_samples.empty() && now - m_samples.front().at > k_speed_window) m_samples.pop_front();
}

Velocity DragSamples::velocity() const {
    if (m_samples.size() < 2) return {};
    const auto& oldest = m_samples.front();
    const auto& newest = m_samples.back();
    if (newest.at <= oldest.at) return {};
    const double seconds = std::chrono::duration<double>(newest.at - oldest.at).count();
    return {(newest.x - oldest.x) / seconds, (newest.y - oldest.y) / seconds};
}

double throw_distance(double velocity, double scale) {
    const double limit = k_largest_throw * scale;
    return std::max(-limit, std::min(velocity * k_throw_seconds, limit));
}

void spring_advance(SpringAxis& axis, double target, double step) {
    double remaining = step;
    while (remaining > 1e-12) {
        const double h = std::min(remaining, k_spring_substep);
        const double force = -k_spring_stiffness * (axis.position - target) - k_spring_damping * axis.velocity;
        axis.velocity += force * h;
        axis.position += h * axis.velocity;
        remaining -= h;
    }
}

bool spring_settled(const SpringAxis& axis, double target) {
    return std::abs(axis.position - target) < k_settled_distance && std::abs(axis.velocity) < k_settled_speed;
}

}  // namespace brimvale::island
