#pragma once
// The projection topologies on RandR outputs: which topology the lit outputs show, and the layout
// that gives a topology. The PC's own screen is the built-in panel, or without one the first
// connected output; "second" is the first other one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::platform {

struct RandrMode {
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const RandrMode&, const RandrMode&) = default;
};

// One connected output as the server reports it.
struct RandrOutput {
    std::uint32_t id = 0;
    std::string name;
    std::vector<RandrMode> modes;  // the preferred ones first, as RandR lists them
    std::vector<std::uint32_t> crtcs;  // the CRTCs that can drive it
    std::uint32_t crtc = 0;  // the CRTC showing it now; 0 when off
    std::uint32_t mode = 0;  // the mode of that CRTC
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct CrtcPlacement {
    std::uint32_t crtc = 0;
    std::uint32_t output = 0;
    std::uint32_t mode = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const CrtcPlacement&, const CrtcPlacement&) = default;
};

// The outputs to light, in order; every other output goes off.
struct ProjectionLayout {
    std::vector<CrtcPlacement> lit;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ProjectionLayout&, const ProjectionLayout&) = default;
};

// What one CRTC shows; mode 0 is off (and no outputs).
struct CrtcSetting {
    std::uint32_t crtc = 0;
    std::uint32_t mode = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint16_t rotation = 1;  // RandR's rotate-0
    std::vector<std::uint32_t> outputs;
    friend bool operator==(const CrtcSetting&, const CrtcSetting&) = default;
};

struct ScreenSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t width_mm = 0;
    std::uint32_t height_mm = 0;
    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// Everything a projection change may alter: every CRTC, the screen's size, the primary output.
struct RandrLayout {
    std::vector<CrtcSetting> crtcs;
    ScreenSize size;
    std::uint32_t primary = 0;  // 0 when none
    friend bool operator==(const RandrLayout&, const RandrLayout&) = default;
};

// The server's side of a change, as `apply_projection` drives it.
class RandrLayer {
public:
    virtual ~RandrLayer() = default;
    virtual std::optional<RandrLayout> read_layout() = 0;
    virtual bool size_allowed(std::uint32_t width, std::uint32_t height) = 0;
    virtual bool set_crtc(const CrtcSetting& setting) = 0;
    virtual bool set_screen_size(const ScreenSize& size) = 0;
    virtual bool set_primary(std::uint32_t output) = 0;
};

// Lays the layout out: turns off the CRTCs it does not keep, sizes the screen, lights its outputs.
// A step the server refuses puts the layout it found back (CRTCs, size, primary) and gives false.
bool apply_projection(RandrLayer& layer, const ProjectionLayout& layout);

// 1 PC only, 2 duplicate, 4 extend, 8 second only (the topology ids the controls use); none when
// nothing is lit.
std::optional<std::uint32_t> topology_of(const std::vector<RandrOutput>& connected);

// The layout for a topology: PC only and second only light one output at its current (else its
// preferred) mode; duplicate puts every output at the origin in the largest size all of them have;
// extend sets them side by side from the PC's screen rightwards. None when the topology cannot be
// shown (no second output, no common size, too few CRTCs).
std::optional<ProjectionLayout> plan_projection(const std::vector<RandrOutput>& connected, std::uint32_t topology);

}  // namespace brimvale::platform
