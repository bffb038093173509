// The launcher's icons follow the icon theme the screen's settings name, on a real X display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

#include "clipboard/image.h"
#include "launcher/app_catalog.h"
#include "platform/linux/desktop_app_catalog.h"
#include "temp_dir.h"

using namespace brimvale;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void write_png(const fs::path& path, std::array<std::uint8_t, 4> rgba) {
    clipboard::RgbaPicture picture{48, 48, {}};
    for (int i = 0; i < 48 * 48; ++i) picture.pixels.insert(picture.pixels.end(), rgba.begin(), rgba.end());
    auto png = *clipboard::encode_rgba_png(picture);
    write(path, std::string(png.begin(), png.end()));
}

std::string theme_index(const char* name) {
    return std::string("[Icon Theme]\nName=") + name +
           "\nInherits=hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n";
}

}  // namespace

// An icon that only the user's chosen theme has: none before the screen names that theme, found
// once it does, also when the choice changes after the catalogue started.
TEST(IconTheme, FollowsTheScreensChoice) {
    test::TempDir dir;
    write(dir / "applications" / "chosen.desktop",
          "[Desktop Entry]\nType=Application\nName=Chosen\nExec=true\nIcon=brimvale-chosen-only\n");
    write(dir / "icons" / "BrimvaleChosen" / "index.theme", theme_index("Chosen"));
    write_png(dir / "icons" / "BrimvaleChosen" / "48x48" / "apps" / "brimvale-chosen-only.png", {0, 255, 0, 255});
    write(dir / "icons" / "BrimvaleOther" / "index.theme", theme_index("Other"));
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);

    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-icon-theme-name", "BrimvaleOther", nullptr);
    auto catalog = launcher::spawn_app_catalog(platform::make_desktop_app_catalog());
    const std::string target = std::string(platform::kAppsFolderPrefix) + "chosen.desktop";
    EXPECT_FALSE(catalog->render_icon(target, 64));

    g_object_set(settings, "gtk-icon-theme-name", "BrimvaleChosen", nullptr);
    auto png = catalog->render_icon(target, 64);
    ASSERT_TRUE(png);
    auto picture = *clipboard::decode_picture(*png);
    EXPECT_EQ((std::array<int, 4>{picture.pixels[0], picture.pixels[1], picture.pixels[2], picture.pixels[3]}),
              (std::array<int, 4>{0, 255, 0, 255}));
}
