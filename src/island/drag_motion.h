#pragma once
// The physics of a drag: recent samples for the release speed, the throw, and the damped spring that
// glides the window into its dock.
#include <chrono>
#include <deque>

#include "base/clock.h"

namespace brimvale::island {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds k_drag_poll = 7ms;
inline constexpr std::chrono::milliseconds k_speed_window = 70ms;
inline constexpr std::chrono::milliseconds k_longest_settle = 1600ms;
inline constexpr double k_throw_seconds = 0.14;
inline constexpr double k_largest_throw = 320;  // logical pixels
inline constexpr double k_spring_stiffness = 300;
inline constexpr double k_spring_damping = 24.941531628991836;  // 2 × 0.72 × √300
inline constexpr double k_spring_substep = 1.0 / 240;
inline constexpr double k_longest_settle_step = 0.05;
inline constexpr double k_settled_distance = 0.5;
inline constexpr double k_settled_speed = 20;

struct Velocity {
    double x = 0;
    double y = 0;
    friend bool operator==(const Velocity&, const Velocity&) = default;
};

struct DragSample {
    MonoTime at{};
    double x = 0;
    double y = 0;
};

// The window positions of the last 70 ms, oldest first.
class DragSamples {
public:
    void add(MonoTime now, double x, double y);
    // Distance between the newest and the oldest sample over the time between them; 0 without two
    // samples apart in time.
    Velocity velocity() const;
    const std::deque<DragSample>& samples() const { return m_samples; }

private:
    std::deque<DragSample> m_samples;
};

// How far a release at `velocity` carries the drop point on one axis, at most 320 logical pixels.
double throw_distance(double velocity, double scale);

struct SpringAxis {
    double position = 0;
    double velocity = 0;
};

// Advances one axis by `step` seconds in sub-steps of at most 1/240 s.
void spring_advance(SpringAxis& axis, double target, double step);
bool spring_settled(const SpringAxis& axis, double target);

}  // namespace brimvale::island
