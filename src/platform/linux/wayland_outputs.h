#pragma once
// The compositor's outputs, one model for every reader (the region capture, the window list): each
// wl_output's mode, transform and scale, with its place in the desktop from xdg_output. Places are
// in the desktop's logical coordinates: xdg_output's where the compositor gives them, else
// wl_output's position and the shown pixels over the scale. A region monitor's left and top are
// that place; its width and height are the output's own pixels as shown (the mode, turned by the
// transform), so a scaled output is read at full resolution.
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "platform/screen_capture.h"
#include "platform/window_system.h"

struct wl_output;

namespace brimvale::platform::wayland {

class Connection;

struct OutputInfo {
    wl_output* output = nullptr;
    std::uint32_t global = 0;
    std::int32_t transform = 0;  // wl_output_transform
    std::int32_t mode_width = 0;
    std::int32_t mode_height = 0;
    std::int32_t scale = 1;
    std::int32_t logical_x = 0;
    std::int32_t logical_y = 0;
    std::int32_t logical_width = 0;
    std::int32_t logical_height = 0;
    bool has_mode = false;
    // As the events said them: wl_output's position, and whether xdg_output gave the logical place
    // and size (which then stand over wl_output's).
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool xdg_position = false;
    bool xdg_size = false;
};

// The events' rules, for every reader that listens to outputs.
void output_geometry(OutputInfo& output, std::int32_t x, std::int32_t y, std::int32_t transform);
void output_mode(OutputInfo& output, std::uint32_t flags, std::int32_t width, std::int32_t height);
void output_scale(OutputInfo& output, std::int32_t factor);
void output_logical_position(OutputInfo& output, std::int32_t x, std::int32_t y);
void output_logical_size(OutputInfo& output, std::int32_t width, std::int32_t height);

// The output's place in the desktop's logical coordinates; empty before its mode is known.
ScreenRect logical_area(const OutputInfo& output);

// The pixels as shown: the mode, its sides swapped for a quarter turn.
std::int32_t shown_width(const OutputInfo& output);
std::int32_t shown_height(const OutputInfo& output);
MonitorEntry monitor_of(const OutputInfo& output);

// The outputs of one connection with their proxies, which go before the connection does.
class OutputSet {
public:
    OutputSet() = default;
    OutputSet(OutputSet&&) noexcept;
    OutputSet& operator=(OutputSet&&) noexcept;
    ~OutputSet();
    const std::vector<OutputInfo>& list() const { return m_list; }

private:
    friend Result<OutputSet, ScreenFailure> read_outputs(Connection& connection);
    void release();
    std::vector<OutputInfo> m_list;
};

// Binds every wl_output of the connection (and xdg_output where offered) and reads them in two
// round trips. Unavailable without outputs or with an output that never told its mode; failed
// when the compositor does not answer in time.
Result<OutputSet, ScreenFailure> read_outputs(Connection& connection);

// Sorted by left, then top, then handle, as ScreenSource::monitors gives them.
std::vector<MonitorEntry> monitors_of(const std::vector<OutputInfo>& outputs);

// Where the pixel (x, y) of an output as shown (`width` × `height` of shown_width/height) lies in
// the buffer the compositor copies out, which has the mode's orientation.
struct BufferPixel {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
BufferPixel buffer_pixel(std::int32_t transform, std::int32_t width, std::int32_t height, std::int32_t x,
                         std::int32_t y);

}  // namespace brimvale::platform::wayland
