#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <gio/gio.h>
#include <thread>

#include "clipboard/image.h"
#include "launcher/app_catalog.h"
#include "launcher/catalogue.h"
#include "launcher/catalogue_follow.h"
#include "launcher/search.h"
#include "platform/linux/desktop_app_catalog.h"
#include "platform/linux/desktop_opener.h"
#include "store/migrations.h"
#include "temp_dir.h"

using namespace brimvale;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string entry(const std::string& name, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + extra;
}

void write_png(const fs::path& path, std::uint32_t side, std::array<std::uint8_t, 4> rgba) {
    clipboard::RgbaPicture picture{side, side, {}};
    for (std::uint32_t i = 0; i < side * side; ++i) picture.pixels.insert(picture.pixels.end(), rgba.begin(), rgba.end());
    auto png = *clipboard::encode_rgba_png(picture);
    write(path, std::string(png.begin(), png.end()));
}

// Menu folders of three precedences: the user's, then two system ones. GIO reads the environment
// once, so every test of this process shares them.
struct Fixture {
    test::TempDir dir;
    fs::path home = dir / "home";
    fs::path high = dir / "high";
    fs::path low = dir / "low";

    Fixture() {
        const auto apps = [](const fs::path& root) { return root / "applications"; };
        write(apps(high) / "shadow.desktop", entry("Shadow System"));
        write(apps(low) / "shadow.desktop", entry("Shadow Low"));
        write(apps(home) / "shadow.desktop", entry("Shadow Home"));
        write(apps(high) / "masked.desktop", entry("Masked"));
        write(apps(home) / "masked.desktop", entry("Masked", "Hidden=true\n"));
        write(apps(low) / "lowonly.desktop", entry("Low Only"));
        write(apps(high) / "nodisplay.desktop", entry("No Display", "NoDisplay=true\n"));
        write(apps(high) / "elsewhere.desktop", entry("Elsewhere", "OnlyShowIn=OtherDesk;\n"));
        write(apps(high) / "nothere.desktop", entry("Not Here", "NotShowIn=FixtureDesk;\n"));
        write(apps(high) / "here.desktop", entry("Here", "OnlyShowIn=FixtureDesk;\n"));
        write(apps(low) / "missing.desktop", entry("Missing Tool", "TryExec=" + (dir / "absent").string() + "\n"));
        write(apps(low) / "present.desktop", entry("Present Tool", "TryExec=sh\n"));
        write(apps(high) / "kit" / "nested.desktop", entry("Nested"));
        write(apps(home) / "link.desktop", "[Desktop Entry]\nType=Link\nName=A Link\nURL=https://example.com\n");
        write(apps(home) / "calc.desktop", entry("Calculator", "Name[de]=Rechner\n"));
        write(apps(home) / "themed.desktop", entry("Themed", "Icon=brimvale-fixture-icon\n"));
        write(apps(home) / "pathicon.desktop", entry("Path Icon", "Icon=" + (dir / "red.png").string() + "\n"));
        write(home / "icons" / "hicolor" / "index.theme",
              "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
        write_png(home / "icons" / "hicolor" / "48x48" / "apps" / "brimvale-fixture-icon.png", 48, {0, 0, 255, 255});
        write_png(dir / "red.png", 32, {255, 0, 0, 255});

        // Writes its arguments, one a line, to the marker file.
        write(dir / "mark.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "marker").string() + ".part'\nmv '" +
                                   (dir / "marker").string() + ".part' '" + (dir / "marker").string() + "'\n");
        fs::permissions(dir / "mark.sh", fs::perms::owner_all);
        write(apps(home) / "marker.desktop",
              "[Desktop Entry]\nType=Application\nName=" + evil_name() + "\nExec=" + (dir / "mark.sh").string() +
                  " %c --literal \"a;b\" %f\n");

        // Writes the GDK_BACKEND it got, or "unset".
        write(dir / "backend.sh", "#!/bin/sh\nprintf '%s' \"${GDK_BACKEND-unset}\" > '" + (dir / "backend").string() +
                                      ".part'\nmv '" + (dir / "backend").string() + ".part' '" +
                                      (dir / "backend").string() + "'\n");
        fs::permissions(dir / "backend.sh", fs::perms::owner_all);
        write(apps(home) / "backend.desktop", "[Desktop Entry]\nType=Application\nName=Backend\nNoDisplay=true\nExec=" +
                                                  (dir / "backend.sh").string() + "\n");

        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        // The lowest folder lends only the system's MIME database, which the image loaders need.
        fs::create_directories(dir / "mime-only");
        fs::create_directory_symlink("/usr/share/mime", dir / "mime-only" / "mime");
        ::setenv("XDG_DATA_DIRS", (high.string() + ":" + low.string() + ":" + (dir / "mime-only").string()).c_str(), 1);
        // No session bus: GIO would otherwise try to start one to announce each launch.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
        ::setenv("XDG_CURRENT_DESKTOP", "FixtureDesk", 1);
        ::setenv("LANGUAGE", "de", 1);
        ::setenv("LC_ALL", "C", 1);
    }

    std::string evil_name() const { return "Evil $(touch " + (dir / "pwned").string() + "); `id` %f"; }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

TEST(DesktopApps, ListsWhatTheMenuRulesGive) {
    fixture();
    auto backend = platform::make_desktop_app_catalog();
    auto apps = backend->list_shell_apps();
    ASSERT_TRUE(apps);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& app : *apps) listed.emplace_back(app.target, app.name);
    std::sort(listed.begin(), listed.end());
    const std::string p = "shell:AppsFolder\\";
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {p + "calc.desktop", "Rechner"},
                          {p + "here.desktop", "Here"},
                          {p + "kit-nested.desktop", "Nested"},
                          {p + "lowonly.desktop", "Low Only"},
                          {p + "marker.desktop", fixture().evil_name()},
                          {p + "pathicon.desktop", "Path Icon"},
                          {p + "present.desktop", "Present Tool"},
                          {p + "shadow.desktop", "Shadow Home"},
                          {p + "themed.desktop", "Themed"},
                      }));
}

TEST(DesktopApps, IconsByThemeNameAndByPath) {
    fixture();
    auto backend = platform::make_desktop_app_catalog();
    auto catalog = launcher::spawn_app_catalog(backend);
    for (const auto& [id, rgba] : {std::pair{"themed.desktop", std::array<int, 3>{0, 0, 255}},
                                   std::pair{"pathicon.desktop", std::array<int, 3>{255, 0, 0}}}) {
        auto png = catalog->render_icon(std::string(platform::kAppsFolderPrefix) + id, 64);
        ASSERT_TRUE(png) << id;
        auto picture = *clipboard::decode_picture(*png);
        EXPECT_EQ(picture.width, 64u) << id;
        EXPECT_EQ((std::array<int, 4>{picture.pixels[0], picture.pixels[1], picture.pixels[2], picture.pixels[3]}),
                  (std::array<int, 4>{rgba[0], rgba[1], rgba[2], 255}))
            << id;
    }
    EXPECT_FALSE(catalog->render_icon("shell:AppsFolder\\shadow.desktop", 64));  // no Icon key
    EXPECT_FALSE(catalog->render_icon("shell:AppsFolder\\absent.desktop", 64));
    EXPECT_FALSE(catalog->render_icon("/etc/passwd", 64));
}

TEST(DesktopApps, LaunchRunsTheEntryWithoutAShell) {
    auto& f = fixture();
    auto opener = platform::make_desktop_opener();
    ASSERT_TRUE(opener->open("shell:AppsFolder\\marker.desktop"));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(f.dir / "marker") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // The name arrives as one argument, untouched; %f expands to nothing.
    EXPECT_EQ(test::read_file_bytes(f.dir / "marker"), f.evil_name() + "\n--literal\na;b\n");
    EXPECT_FALSE(fs::exists(f.dir / "pwned"));

    EXPECT_FALSE(opener->open("shell:AppsFolder\\absent.desktop"));
    EXPECT_FALSE(opener->open("shell:AppsFolder\\../evil.desktop"));
}

// The program runs GTK on a backend of its choosing; the apps it starts get the user's own value,
// or none where the user had none.
TEST(DesktopApps, ALaunchedAppGetsTheUsersGdkBackendNotTheProgramsOwn) {
    auto& f = fixture();
    ::setenv("GDK_BACKEND", "wayland", 1);
    for (const std::optional<std::string>& users : {std::optional<std::string>("X11"), std::optional<std::string>()}) {
        SCOPED_TRACE(users.value_or("unset"));
        fs::remove(f.dir / "backend");
        const platform::LaunchEnvironment launch{{{"GDK_BACKEND", users}}};
        auto opener = platform::make_desktop_opener(launch);
        ASSERT_TRUE(opener->open("shell:AppsFolder\\backend.desktop"));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!fs::exists(f.dir / "backend") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(test::read_file_bytes(f.dir / "backend"), users.value_or("unset"));
        // What the opener spawns itself (xdg-open, a settings app) gets the same.
        const auto entries = launch.entries();
        EXPECT_EQ(std::ranges::count(entries, "GDK_BACKEND=wayland"), 0);
        EXPECT_EQ(std::ranges::count(entries, "GDK_BACKEND=X11"), users ? 1 : 0);
        EXPECT_EQ(std::ranges::count(entries, "XDG_CURRENT_DESKTOP=FixtureDesk"), 1);
    }
    ::unsetenv("GDK_BACKEND");
}

TEST(DesktopApps, CatalogueFromTheMenu) {
    fixture();
    auto launcher = launcher::launcher_new(platform::make_desktop_opener(),
                                           launcher::spawn_app_catalog(platform::make_desktop_app_catalog()));
    EXPECT_EQ(launcher::rebuild_catalog(*launcher, {}), 9u);
    EXPECT_EQ(launcher->apps_snapshot().front().name, fixture().evil_name());  // "e" sorts first
}

// An entry written while the program runs shows in the launcher, and goes once it is removed. The
// reports arrive on this thread's main loop, which the test turns while it waits.
TEST(DesktopApps, FollowsEntriesWrittenAndRemovedWhileRunning) {
    auto& f = fixture();
    auto store = store::open_store(f.dir / "follow.db");
    ASSERT_TRUE(store);
    auto backend = platform::make_desktop_app_catalog();
    auto launcher = launcher::launcher_new(platform::make_desktop_opener(), launcher::spawn_app_catalog(backend));
    std::vector<std::jthread> jobs;
    std::mutex jobs_mutex;
    launcher::follow_installed_apps(launcher, *backend, [&](std::function<void()> job) {
        std::lock_guard lock(jobs_mutex);
        jobs.emplace_back(std::move(job));
    });
    launcher::build_launcher_index(*launcher);
    auto shows = [&](const std::string& name) {
        auto view = launcher::launcher_view(*launcher, *store, name);
        if (!view) return false;
        return std::ranges::any_of(view->results, [&](const auto& app) { return app.name == name; });
    };
    auto eventually = [&](auto pred) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (pred()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    ASSERT_FALSE(shows("Freshly Installed"));

    const auto path = f.home / "applications" / "fresh.desktop";
    write(path, entry("Freshly Installed"));
    EXPECT_TRUE(eventually([&] { return shows("Freshly Installed"); })) << "a new entry never showed";
    fs::remove(path);
    EXPECT_TRUE(eventually([&] { return !shows("Freshly Installed"); })) << "a removed entry stayed";
    std::lock_guard lock(jobs_mutex);
    jobs.clear();
}

}  // namespace
