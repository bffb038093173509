// The user's known folders from the XDG user-dirs file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/facilities.h"
#include "platform/sim/sim_desktop.h"
#include "platform/user_folders.h"
#include "support/wayland_session.h"

namespace brimvale::platform {
void PrintTo(const UserFolder& f, std::ostream* os) { *os << f.label << "=" << f.path; }
}  // namespace brimvale::platform

using brimvale::platform::UserFolder;
using brimvale::platform::user_folders_from_xdg;

namespace {

std::vector<UserFolder> defaults_except(const std::string& home, const std::string& label, std::optional<std::string> path) {
    std::vector<UserFolder> out;
    for (const char* l : {"Desktop", "Documents", "Downloads", "Pictures", "Music", "Videos"}) {
        if (l != label) out.push_back({l, home + "/" + l});
        else if (path) out.push_back({l, *path});
    }
    return out;
}

TEST(UserFolders, ResolvesEachFolderInTableOrder) {
    const std::string home = "/home/ann";
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<std::string> home;
        std::vector<UserFolder> expected;
    };
    const Case cases[] = {
        {"no file", std::nullopt, home, defaults_except(home, "", {})},
        {"empty file", "", home, defaults_except(home, "", {})},
        {"home with a trailing slash", std::nullopt, "/home/ann/", defaults_except(home, "", {})},
        {"no home", "XDG_DOWNLOAD_DIR=\"/data/dl\"\n", std::nullopt, {}},
        {"empty home", std::nullopt, "", {}},
        {"relative home", std::nullopt, "ann", {}},
        {"under home", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", home, defaults_except(home, "Downloads", "/home/ann/Fetched")},
        {"absolute, spaced, CRLF", "  XDG_DOWNLOAD_DIR = \"/data/my files/\"\r\n", home,
         defaults_except(home, "Downloads", "/data/my files")},
        {"disabled as $HOME", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", home, defaults_except(home, "Downloads", {})},
        {"disabled as $HOME/", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home, defaults_except(home, "Downloads", {})},
        {"disabled as the absolute home", "XDG_DOWNLOAD_DIR=\"/home/ann/.\"\n", home, defaults_except(home, "Downloads", {})},
        {"last line wins", "XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home,
         defaults_except(home, "Downloads", "/home/ann/b")},
        {"escapes", "XDG_DOWNLOAD_DIR=\"$HOME/say \\\"hi\\\" \\$5 \\\\ \\x\"\n", home,
         defaults_except(home, "Downloads", "/home/ann/say \"hi\" $5 \\ \\x")},
        {"escaped $HOME is a relative path", "XDG_DOWNLOAD_DIR=\"\\$HOME/x\"\n", home, defaults_except(home, "", {})},
        {"not UTF-8", "XDG_DOWNLOAD_DIR=\"$HOME/\xff\"\n", home, defaults_except(home, "Downloads", {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string_view> file;
        if (c.file) file = *c.file;
        std::optional<std::string_view> h;
        if (c.home) h = *c.home;
        EXPECT_EQ(user_folders_from_xdg(file, h), c.expected);
    }
}

// A folder that is home, or above it, once links are resolved is disabled too.
TEST(UserFolders, HomeReachedThroughALinkOrAFolderAboveItIsDisabled) {
    namespace fs = std::filesystem;
    const auto root = fs::temp_directory_path() / ("brimvale-home-" + std::to_string(::getpid()));
    fs::create_directories(root / "real/ann");
    fs::create_directory_symlink(root / "real/ann", root / "ann-link");
    fs::create_directory_symlink(root / "real/ann", root / "real/ann/Docs-link");
    const std::string real_home = (root / "real/ann").string();
    const std::string link_home = (root / "ann-link").string();
    struct Case {
        const char* name;
        std::string line;
        std::string home;
    };
    const Case cases[] = {
        {"a folder that links to home", "XDG_DOWNLOAD_DIR=\"$HOME/Docs-link\"", real_home},
        {"the real home when $HOME is a link", "XDG_DOWNLOAD_DIR=\"" + real_home + "\"", link_home},
        {"the folder above home", "XDG_DOWNLOAD_DIR=\"$HOME/..\"", real_home},
        {"the folder above the real home", "XDG_DOWNLOAD_DIR=\"" + (root / "real").string() + "\"", link_home},
        {"the root", "XDG_DOWNLOAD_DIR=\"/\"", real_home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folders = user_folders_from_xdg(c.line + "\n", c.home);
        EXPECT_EQ(folders, defaults_except(c.home, "Downloads", {}));
    }
    fs::remove_all(root);
}

// Lines outside the file's format are ignored, so the usual folder stays.
TEST(UserFolders, MalformedLinesFallBackToTheUsualFolder) {
    const char* lines[] = {
        "# XDG_DOWNLOAD_DIR=\"/data/dl\"",
        "XDG_DOWNLOAD_DIR=/data/dl",
        "XDG_DOWNLOAD_DIR=\"/data/dl",
        "XDG_DOWNLOAD_DIR=\"$HOMEdl\"",
        "XDG_DOWNLOAD_DIR=\"$HOME/$OTHER\"",
        "XDG_DOWNLOAD_DIR=\"$HOME/`id`\"",
        "XDG_DOWNLOAD_DIR=\"/data/dl\" trailing",
        "XDG_DOWNLOAD_DIRS=\"/data/dl\"",
        "XDG_DOWNLOAD_DIR=\"\"",
        "XDG_DOWNLOAD_DIR=\"dl\"",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        std::string text = std::string(line) + "\n";
        auto folders = user_folders_from_xdg(text, "/home/ann");
        EXPECT_EQ(folders, defaults_except("/home/ann", "", {}));
    }
}

}  // namespace

namespace {

// The user's own file, as the desktop host reads it: followed through a link, and where it is no
// plain file (a folder of its name, a pipe nobody writes), the usual folders.
TEST(UserFolders, TheUsersFileIsFollowedThroughALinkAndAnythingElseIsNoFile) {
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("user-folders-" + std::to_string(::getpid()));
    const fs::path config = home / ".config";
    fs::create_directories(home / "real");
    fs::create_directories(config);
    {
        std::ofstream real(home / "real" / "user-dirs.dirs");
        real << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
    }
    const brimvale::testing::EnvScope scope({{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}});
    const fs::path file = config / "user-dirs.dirs";
    fs::create_symlink(home / "real" / "user-dirs.dirs", file);
    EXPECT_EQ(brimvale::platform::user_folders(), defaults_except(home.string(), "Music", (home / "Tunes").string()));
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(brimvale::platform::user_folders(), defaults_except(home.string(), "", std::nullopt));
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(brimvale::platform::user_folders(), defaults_except(home.string(), "", std::nullopt));
    fs::remove_all(home);
}

TEST(UserFolders, TheSimulatedDesktopHasThemOnlyUnderItsSeedsRoot) {
    const auto root = std::filesystem::temp_directory_path() / ("brimvale-folders-" + std::to_string(::getpid()));
    brimvale::platform::sim::SimOptions seeded;
    seeded.seed = {{"user_folders", {{"root", root.string()}}}};
    auto desktop = brimvale::platform::sim::make_sim_desktop(seeded);
    std::vector<UserFolder> expected;
    for (const char* l : {"Desktop", "Documents", "Downloads", "Pictures", "Music", "Videos"}) expected.push_back({l, root / l});
    EXPECT_EQ(desktop.facilities.user_folders(), expected);
    for (const auto& f : expected) EXPECT_TRUE(std::filesystem::is_directory(f.path)) << f.label;
    EXPECT_TRUE(desktop.facilities.file_ops);
    std::filesystem::remove_all(root);

    auto plain = brimvale::platform::sim::make_sim_desktop({});
    EXPECT_TRUE(plain.facilities.user_folders().empty());
    const auto missing = brimvale::platform::missing_facilities(plain.facilities);
    for (std::string_view slot : {"user_folders", "file_ops"})
        EXPECT_EQ(std::ranges::find(missing, slot), missing.end()) << slot;
}

}  // namespace
