#pragma once
// The desktop's list of installed apps and their icons, as the launcher's catalogue worker asks
// for them. Every call may block; the launcher makes them only on its own catalogue thread, one at
// a time, and gives up waiting after a bounded time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::platform {

// What the shell opens to start an app of the apps folder: this prefix and the app's parsing name
// (on Linux the desktop-file id).
inline constexpr std::string_view kAppsFolderPrefix = "shell:AppsFolder\\";
// The listing stops once it holds this many apps.
inline constexpr std::size_t kAppsFolderCap = 2000;

struct ShellApp {
    std::string name;    // untrimmed, unfiltered
    std::string target;  // kAppsFolderPrefix + parsing name

    bool operator==(const ShellApp&) const = default;
};

// An icon as the desktop drew it: rows top-down, 4 bytes a pixel in the order blue, green, red,
// alpha, colours premultiplied by alpha. An image without alpha has every alpha byte 0.
struct ShellBitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bgra;
};

// The roots that hold the Start Menu program folders: the user's and all users'.
struct StartMenuRoots {
    std::optional<std::filesystem::path> user;
    std::optional<std::filesystem::path> all_users;
};

class AppCatalogBackend {
public:
    virtual ~AppCatalogBackend() = default;

    // Called once on the catalogue thread before its first job, and once after its last.
    virtual void thread_started() {}
    virtual void thread_ending() {}

    // The apps folder, at most kAppsFolderCap apps in the desktop's own order; nothing when the
    // folder cannot be opened or listed.
    virtual std::optional<std::vector<ShellApp>> list_shell_apps() = 0;
    // The icon of `target` at about `size` pixels (a larger image is acceptable); nothing when
    // the desktop has none.
    virtual std::optional<ShellBitmap> draw_icon(const std::string& target, std::uint32_t size) = 0;
    // Safe from any thread.
    virtual StartMenuRoots start_menu_roots() const = 0;
    // From now on calls `changed` whenever the installed apps may have changed (an entry written,
    // changed or removed), on the main loop of the thread that asked. A backend that cannot tell
    // never calls it. Called once.
    virtual void watch_changes(std::function<void()> changed) { (void)changed; }
};

}  // namespace brimvale::platform
