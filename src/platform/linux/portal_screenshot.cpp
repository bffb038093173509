#include "platform/linux/portal_screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "base/secure.h"
#include "platform/linux/dbus_call.h"
#include "platform/linux/dbus_values.h"
#include "platform/linux/portal_client.h"
#include "platform/linux/wayland_screen.h"

namespace brimvale::platform::portal {

namespace {

constexpr int kConnectMs = 2000;
constexpr std::size_t kLargestFile = std::size_t{128} << 20;

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// A picture file as read: its folder and name, and which file it was.
struct PictureFile {
    std::vector<std::uint8_t> bytes;
    std::string folder;
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
};

// The portal leaves its full-screen picture behind; ours to remove only when nothing says it may be
// someone else's: the same regular file (no link) still under its name in that folder, the user's
// own, and made after the request. Otherwise it stays and the log says why.
void remove_picture_file(const PictureFile& file, const timespec& requested) {
    auto leave = [](const char* why) {
        std::fprintf(stderr, "brimvale: the screenshot file is left in place: %s\n", why);
    };
    FileCloser folder{::open(file.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) return leave("its folder cannot be opened");
    struct stat now {};
    if (::fstatat(folder.fd, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return leave("it is gone");
    if (!S_ISREG(now.st_mode)) return leave("it is no regular file");
    if (now.st_dev != file.dev || now.st_ino != file.ino) return leave("another file took its name");
    if (now.st_uid != ::geteuid()) return leave("it belongs to another user");
    // File times come from a coarse clock that may lag ours by a tick.
    const auto made = now.st_mtim.tv_sec * 1'000'000'000LL + now.st_mtim.tv_nsec;
    const auto asked = requested.tv_sec * 1'000'000'000LL + requested.tv_nsec;
    if (made < asked - 1'000'000'000LL) return leave("it was there before the request");
    if (::unlinkat(folder.fd, file.name.c_str(), 0) != 0) return leave(std::strerror(errno));
}

// The bytes of a local regular file named by a file:// URI, refused for anything else.
Result<PictureFile, ScreenFailure> read_picture_file(const std::string& uri) {
    if (uri.rfind("file://", 0) != 0) return fail(ScreenFailure::failed);
    gchar* host = nullptr;
    gchar* raw = g_filename_from_uri(uri.c_str(), &host, nullptr);
    std::unique_ptr<gchar, decltype(&g_free)> path(raw, &g_free);
    std::unique_ptr<gchar, decltype(&g_free)> hostname(host, &g_free);
    if (!path || (hostname && std::strcmp(hostname.get(), "localhost") != 0)) return fail(ScreenFailure::failed);
    struct stat named {};
    if (::lstat(path.get(), &named) != 0 || !S_ISREG(named.st_mode)) return fail(ScreenFailure::failed);
    FileCloser file{::open(path.get(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)};
    struct stat opened {};
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev)
        return fail(ScreenFailure::failed);
    if (opened.st_size <= 0 || static_cast<std::uint64_t>(opened.st_size) > kLargestFile) return fail(ScreenFailure::failed);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(opened.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != bytes.size()) {
        secure_zero(bytes.data(), bytes.size());
        return fail(ScreenFailure::failed);
    }
    std::unique_ptr<gchar, decltype(&g_free)> folder(g_path_get_dirname(path.get()), &g_free);
    std::unique_ptr<gchar, decltype(&g_free)> name(g_path_get_basename(path.get()), &g_free);
    return PictureFile{std::move(bytes), folder.get(), name.get(), opened.st_dev, opened.st_ino};
}

}  // namespace

Result<imaging::RgbaImage, ScreenFailure> take_screenshot(const std::function<bool()>& should_stop,
                                                          std::chrono::milliseconds limit) {
    const Deadline deadline(limit);
    if ((should_stop && should_stop()) || deadline.passed()) return fail(ScreenFailure::timed_out);
    auto client = PortalClient::open(std::min(kConnectMs, std::max(1, deadline.left_ms())));
    if (!client) return fail(ScreenFailure::unavailable);
    (*client)->stop_when([&] { return should_stop && should_stop(); });

    timespec requested{};
    ::clock_gettime(CLOCK_REALTIME, &requested);
    const std::string token = (*client)->token("brimvale_shot");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    auto results = (*client)->ask(kScreenshotInterface, "Screenshot", g_variant_new("(sa{sv})", "", &options),
                                  std::chrono::milliseconds(deadline.left_ms()));
    if (!results) {
        switch (results.error().failure) {
            case RequestFailure::missing: return fail(ScreenFailure::unavailable);
            case RequestFailure::timed_out: return fail(ScreenFailure::timed_out);
            default: return fail(ScreenFailure::failed);
        }
    }
    auto uri = dbus::lookup(results->get(), "uri");
    if (!uri || !g_variant_is_of_type(uri.get(), G_VARIANT_TYPE_STRING)) return fail(ScreenFailure::failed);

    BRIMVALE_TRY(auto file, read_picture_file(g_variant_get_string(uri.get(), nullptr)));
    remove_picture_file(file, requested);
    auto& bytes = file.bytes;
    imaging::Limits limits;
    limits.max_encoded_bytes = kLargestFile;
    limits.max_side = 1u << 15;
    limits.max_area = 1ull << 27;
    limits.decoder_allocation = std::uint64_t{1} << 30;
    auto image = imaging::decode(bytes, limits);
    secure_zero(bytes.data(), bytes.size());
    if (!image) return fail(ScreenFailure::failed);
    return std::move(*image);
}

bool screenshot_portal_present() {
    auto bus = dbus::connect(dbus::Bus::session, kConnectMs);
    if (!bus) return false;
    if (auto owned = dbus::name_has_owner(bus->get(), kPortalName, kConnectMs); owned && *owned) return true;
    // Not running yet, but the bus starts it on the first call.
    auto names = dbus::call(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), kConnectMs);
    if (!names) return false;
    GVariantIter* iter = nullptr;
    g_variant_get(names->get(), "(as)", &iter);
    bool found = false;
    const gchar* name = nullptr;
    while (g_variant_iter_loop(iter, "&s", &name))
        if (std::strcmp(name, kPortalName) == 0) found = true;
    g_variant_iter_free(iter);
    return found;
}

}  // namespace brimvale::platform::portal

namespace brimvale::platform {

namespace {

// The portal's picture covers the bounding box of the monitors, one image pixel a monitor pixel.
class PortalSource final : public ScreenSource {
public:
    explicit PortalSource(std::shared_ptr<ScreenSource> layout) : m_layout(std::move(layout)) {}

    // Unavailable, before any overlay is shown, while no portal serves the session.
    Result<std::vector<MonitorEntry>, ScreenFailure> monitors() override {
        if (!m_layout) return fail(ScreenFailure::unavailable);
        if (!m_portal_seen.load()) {
            if (!portal::screenshot_portal_present()) return fail(ScreenFailure::unavailable);
            m_portal_seen.store(true);
        }
        return m_layout->monitors();
    }

    Result<ScreenArea, ScreenFailure> grab_area(const MonitorEntry& monitor, std::int32_t left, std::int32_t top,
                                                std::uint32_t width, std::uint32_t height,
                                                const std::function<bool()>& should_stop) override {
        std::lock_guard lock(m_mutex);
        BRIMVALE_TRY(auto list, monitors());
        if (list.empty() || std::find(list.begin(), list.end(), monitor) == list.end())
            return fail(ScreenFailure::layout_changed);
        std::int64_t min_x = list[0].left, min_y = list[0].top, max_x = min_x, max_y = min_y;
        for (const auto& m : list) {
            min_x = std::min<std::int64_t>(min_x, m.left);
            min_y = std::min<std::int64_t>(min_y, m.top);
            max_x = std::max<std::int64_t>(max_x, std::int64_t{m.left} + m.width);
            max_y = std::max<std::int64_t>(max_y, std::int64_t{m.top} + m.height);
        }
        BRIMVALE_TRY(auto image, portal::take_screenshot(should_stop, kPortalWait));
        struct Wipe {
            std::vector<std::uint8_t>& p;
            ~Wipe() { secure_zero(p.data(), p.size()); }
        } wipe{image.pixels};
        if (image.width != max_x - min_x || image.height != max_y - min_y) return fail(ScreenFailure::failed);
        const std::int64_t x0 = left - min_x, y0 = top - min_y;
        if (x0 < 0 || y0 < 0 || x0 + width > image.width || y0 + height > image.height)
            return fail(ScreenFailure::layout_changed);
        ScreenArea area{width, height, std::size_t{width} * 4, {}};
        area.bgra.resize(area.row_pitch * height);
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* src = image.pixels.data() + (std::size_t(y0 + y) * image.width + std::size_t(x0)) * 4;
            std::uint8_t* dst = area.bgra.data() + std::size_t{y} * area.row_pitch;
            for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = src[3];
            }
        }
        return area;
    }

private:
    static constexpr std::chrono::milliseconds kPortalWait{10'000};
    std::shared_ptr<ScreenSource> m_layout;
    std::atomic<bool> m_portal_seen{false};
    std::mutex m_mutex;
};

}  // namespace

std::shared_ptr<ScreenSource> make_portal_source(std::shared_ptr<ScreenSource> layout) {
    return std::make_shared<PortalSource>(std::move(layout));
}

}  // namespace brimvale::platform
