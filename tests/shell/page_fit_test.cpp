// The real page in the desktop host's WebKitGTK: the tabs laid out to their own size show all of
// their default content without scrolling, and the page keeps the window's pixels as its own when
// the desktop scales its text (WebKitGTK would zoom the whole page by the font resolution).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/private_display.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::ChildProcess;

// Each tab's own area at panel scale 1.
const std::map<std::string, std::pair<double, double>> kTabs = {
    {"Controls", {760, 318}}, {"Power", {680, 118}}, {"Voice", {680, 330}}, {"Shortcuts", {820, 352}}};

class PageFit : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { std::filesystem::remove_all(dir); }

    brimvale::testing::PrivateDisplay display{1920, 1080};
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("brimvale-fit-" + std::to_string(::getpid()));
};

TEST_P(PageFit, FixedTabsShowTheirWholeContentAtTheirOwnSize) {
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    // No bus answers: every desktop service reads as missing, as on a bare desktop.
    const std::string no_bus = "unix:path=" + (dir / "no-bus").string();
    ChildProcess program({BRIMVALE_FIT_PROBE_PATH},
                         {"XDG_RUNTIME_DIR=" + (dir / "run").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                          "XDG_CONFIG_HOME=" + (dir / "config").string(), "DBUS_SESSION_BUS_ADDRESS=" + no_bus,
                          "DBUS_SYSTEM_BUS_ADDRESS=" + no_bus, std::string("GDK_DPI_SCALE=") + GetParam(),
                          "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(program.started());
    const auto line = program.read_line(240s);
    ASSERT_TRUE(line) << "the probe never reported";
    const auto report = nlohmann::json::parse(*line, nullptr, false);
    ASSERT_TRUE(report.is_object()) << *line;
    ASSERT_FALSE(report.contains("error")) << *line;
    EXPECT_EQ(report["viewport"], nlohmann::json::array({960, 760})) << "the page is zoomed";
    ASSERT_EQ(report["tabs"].size(), kTabs.size()) << *line;
    for (const auto& tab : report["tabs"]) {
        const auto label = tab["label"].get<std::string>();
        const auto [width, height] = kTabs.at(label);
        EXPECT_NEAR(tab["width"].get<double>(), width, 0.5) << label;
        EXPECT_NEAR(tab["height"].get<double>(), height, 0.5) << label;
        EXPECT_LE(tab["overflow"].get<double>(), 0) << label << " scrolls";
    }
    EXPECT_EQ(program.wait(60s), 0);
}

// Plain 96 dpi, and a desktop that scales its text by 1.25.
INSTANTIATE_TEST_SUITE_P(TextScale, PageFit, ::testing::Values("1", "1.25"));

}  // namespace
