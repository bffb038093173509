// The picture through zwlr_screencopy_manager_v1: one frame of the whole output copied into a
// wl_shm buffer of ours, the selected rectangle read out of it in the output's orientation, and
// the buffer wiped before it is unmapped.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/secure.h"
#include "platform/linux/wayland_connection.h"
#include "platform/linux/wayland_outputs.h"
#include "platform/linux/wayland_screen.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace brimvale::platform {

namespace {

using namespace std::chrono_literals;

constexpr auto kSlice = 20ms;
// Bounds the wait when the caller sets none.
constexpr auto kLongestWait = 5s;
constexpr std::size_t kLargestBuffer = std::size_t{1} << 30;

struct FrameState {
    bool have_buffer = false;  // a wl_shm format we read
    std::uint32_t format = 0, width = 0, height = 0, stride = 0;
    bool buffer_done = false;
    bool y_invert = false;
    bool ready = false;
    bool failed = false;
};

bool readable_format(std::uint32_t format) {
    return format == WL_SHM_FORMAT_ARGB8888 || format == WL_SHM_FORMAT_XRGB8888 ||
           format == WL_SHM_FORMAT_ABGR8888 || format == WL_SHM_FORMAT_XBGR8888;
}

// B, G, R, A in memory; the other two are R, G, B, A.
bool blue_first(std::uint32_t format) { return format == WL_SHM_FORMAT_ARGB8888 || format == WL_SHM_FORMAT_XRGB8888; }

void on_buffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
               std::uint32_t stride) {
    auto* s = static_cast<FrameState*>(data);
    if (s->have_buffer || !readable_format(format)) return;
    s->have_buffer = true;
    s->format = format;
    s->width = width;
    s->height = height;
    s->stride = stride;
}
void on_flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
    static_cast<FrameState*>(data)->y_invert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void on_ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
    static_cast<FrameState*>(data)->ready = true;
}
void on_failed(void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; }
void on_damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_buffer_done(void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->buffer_done = true; }

constexpr zwlr_screencopy_frame_v1_listener kFrameListener{on_buffer, on_flags,  on_ready,      on_failed,
                                                           on_damage, on_dmabuf, on_buffer_done};

template <class T, void (*Destroy)(T*)>
struct Proxy {
    T* p = nullptr;
    Proxy() = default;
    explicit Proxy(T* raw) : p(raw) {}
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;
    ~Proxy() {
        if (p) Destroy(p);
    }
};
using Manager = Proxy<zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy>;
using Frame = Proxy<zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy>;
using Shm = Proxy<wl_shm, wl_shm_destroy>;
using Pool = Proxy<wl_shm_pool, wl_shm_pool_destroy>;
using Buffer = Proxy<wl_buffer, wl_buffer_destroy>;

// A memfd mapping whose bytes are wiped before it is unmapped.
struct SharedMemory {
    int fd = -1;
    void* data = MAP_FAILED;
    std::size_t size = 0;
    explicit SharedMemory(std::size_t bytes) : size(bytes) {
        fd = memfd_create("brimvale-screencopy", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0) return;
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) return;
        data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory() {
        if (data != MAP_FAILED) {
            secure_zero(data, size);
            munmap(data, size);
        }
        if (fd >= 0) close(fd);
    }
    bool ok() const { return data != MAP_FAILED; }
};

class ScreencopySource final : public ScreenSource {
public:
    Result<std::vector<MonitorEntry>, ScreenFailure> monitors() override {
        auto connection = wayland::Connection::open();
        if (!connection) return fail(ScreenFailure::unavailable);
        BRIMVALE_TRY(auto outputs, wayland::read_outputs(**connection));
        return wayland::monitors_of(outputs.list());
    }

    Result<ScreenArea, ScreenFailure> grab_area(const MonitorEntry& monitor, std::int32_t left, std::int32_t top,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::function<bool()>& should_stop) override {
        std::lock_guard lock(m_mutex);
        const auto limit = std::chrono::steady_clock::now() + kLongestWait;
        auto stop = [&] { return (should_stop && should_stop()) || std::chrono::steady_clock::now() >= limit; };
        if (stop()) return fail(ScreenFailure::timed_out);
        auto connection = wayland::Connection::open();
        if (!connection) return fail(ScreenFailure::unavailable);
        auto& c = **connection;
        BRIMVALE_TRY(auto outputs, wayland::read_outputs(c));
        const wayland::OutputInfo* output = nullptr;
        for (const auto& o : outputs.list())
            if (wayland::monitor_of(o) == monitor) output = &o;
        if (!output) return fail(ScreenFailure::layout_changed);
        const std::int64_t x0 = std::int64_t{left} - monitor.left, y0 = std::int64_t{top} - monitor.top;
        if (width == 0 || height == 0 || x0 < 0 || y0 < 0 || x0 + width > monitor.width || y0 + height > monitor.height)
            return fail(ScreenFailure::layout_changed);

        Manager manager(static_cast<zwlr_screencopy_manager_v1*>(c.bind(&zwlr_screencopy_manager_v1_interface, 1, 3)));
        Shm shm(static_cast<wl_shm*>(c.bind(&wl_shm_interface, 1, 1)));
        if (!manager.p || !shm.p) return fail(ScreenFailure::unavailable);
        const bool announces_done = zwlr_screencopy_manager_v1_get_version(manager.p) >= 3;

        FrameState state;
        Frame frame(zwlr_screencopy_manager_v1_capture_output(manager.p, 0, output->output));
        zwlr_screencopy_frame_v1_add_listener(frame.p, &kFrameListener, &state);
        auto wait = [&](const std::function<bool()>& done) -> Result<void, ScreenFailure> {
            while (!done()) {
                if (stop()) return fail(ScreenFailure::timed_out);
                if (!c.dispatch_until(done, kSlice) && c.error()) return fail(ScreenFailure::failed);
            }
            return {};
        };
        BRIMVALE_TRY_VOID(wait([&] { return state.failed || (announces_done ? state.buffer_done : state.have_buffer); }));
        if (state.failed || !state.have_buffer) return fail(ScreenFailure::failed);
        // The buffer is the mode's pixels; anything else is a mode that changed since the selection.
        if (std::int64_t{state.width} != output->mode_width || std::int64_t{state.height} != output->mode_height)
            return fail(ScreenFailure::layout_changed);
        const std::size_t bytes = std::size_t{state.stride} * state.height;
        if (state.stride < std::size_t{state.width} * 4 || bytes > kLargestBuffer) return fail(ScreenFailure::failed);

        SharedMemory memory(bytes);
        if (!memory.ok()) return fail(ScreenFailure::failed);
        Pool pool(wl_shm_create_pool(shm.p, memory.fd, static_cast<std::int32_t>(bytes)));
        Buffer buffer(wl_shm_pool_create_buffer(pool.p, 0, static_cast<std::int32_t>(state.width),
                                                static_cast<std::int32_t>(state.height),
                                                static_cast<std::int32_t>(state.stride), state.format));
        zwlr_screencopy_frame_v1_copy(frame.p, buffer.p);
        BRIMVALE_TRY_VOID(wait([&] { return state.ready || state.failed; }));
        if (!state.ready) return fail(ScreenFailure::failed);

        ScreenArea area{width, height, std::size_t{width} * 4, {}};
        area.bgra.resize(area.row_pitch * height);
        const auto* src = static_cast<const std::uint8_t*>(memory.data);
        const bool swap = !blue_first(state.format);
        const std::int32_t shown_w = monitor.width, shown_h = monitor.height;
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* dst = area.bgra.data() + std::size_t{y} * area.row_pitch;
            for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
                auto p = wayland::buffer_pixel(output->transform, shown_w, shown_h, static_cast<std::int32_t>(x0 + x),
                                               static_cast<std::int32_t>(y0 + y));
                if (state.y_invert) p.y = static_cast<std::int32_t>(state.height) - 1 - p.y;
                const std::uint8_t* px = src + std::size_t(p.y) * state.stride + std::size_t(p.x) * 4;
                dst[0] = swap ? px[2] : px[0];
                dst[1] = px[1];
                dst[2] = swap ? px[0] : px[2];
                dst[3] = 255;
            }
        }
        return area;
    }

private:
    std::mutex m_mutex;
};

}  // namespace

std::shared_ptr<ScreenSource> make_screencopy_source() { return std::make_shared<ScreencopySource>(); }

}  // namespace brimvale::platform
