// "Show in folder" on the desktop: the file manager's ShowItems on a private bus, and the plain
// folder where no file manager owns the name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/linux/desktop_opener.h"
#include "store/temp_dir.h"
#include "support/private_system_bus.h"

using namespace brimvale;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";

// The private bus serves as the session bus, and xdg-open is a script that writes down what it
// was asked to open.
struct Desktop {
    brimvale::testing::PrivateSystemBus bus;
    test::TempDir dir;
    fs::path item = dir / "My Taxes" / "return 2026#1 100%.pdf";
    fs::path opened = dir / "opened";

    Desktop() {
        fs::create_directories(item.parent_path());
        std::ofstream(item) << "pdf";
        fs::create_directories(dir / "bin");
        std::ofstream(dir / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened.string() << "'\n";
        fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
        ::setenv("PATH", ((dir / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    }

    std::string opened_text() {
        for (int i = 0; i < 500 && !fs::exists(opened); ++i) std::this_thread::sleep_for(20ms);
        std::ifstream in(opened);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace

TEST(ShowInFolder, TheFileManagerSelectsTheItem) {
    Desktop d;
    ASSERT_TRUE(d.bus.ok());
    ASSERT_TRUE(d.bus.start_template(FILE_MANAGER_MOCK, kFileManager));
    auto opener = platform::make_desktop_opener();
    ASSERT_TRUE(opener->show_in_folder(d.item.string()));
    const auto calls = d.bus.calls(kFileManager, kPath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "ShowItems");
    EXPECT_EQ(calls[0].args, "(['file://" + d.dir.path().string() + "/My%20Taxes/return%202026%231%20100%25.pdf'], '')");
    EXPECT_FALSE(fs::exists(d.opened)) << "no folder opened besides";
}

// A file manager that the bus starts on demand, as sessions have it while no window of it is open.
TEST(ShowInFolder, AFileManagerTheBusStartsSelectsTheItem) {
    Desktop d;
    ASSERT_TRUE(d.bus.ok());
    ASSERT_TRUE(d.bus.add_template_service(FILE_MANAGER_MOCK, kFileManager));
    // Python under a loaded machine may take longer to start than a call's usual limit.
    auto opener = platform::make_desktop_opener(60s);
    ASSERT_TRUE(opener->show_in_folder(d.item.string()));
    const auto calls = d.bus.calls(kFileManager, kPath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "ShowItems");
    EXPECT_FALSE(fs::exists(d.opened)) << "no folder opened besides";
}

TEST(ShowInFolder, WithoutAFileManagerTheFolderOpens) {
    Desktop d;
    ASSERT_TRUE(d.bus.ok());
    auto opener = platform::make_desktop_opener();
    ASSERT_TRUE(opener->show_in_folder(d.item.string()));
    EXPECT_EQ(d.opened_text(), (d.dir / "My Taxes").string() + "\n");
}
