// The desktop portal's Screenshot against a mock of it on a private bus serving as the session
// bus: the picture from the file it names (removed once read only when it is surely ours), every
// refusal and odd answer a failure, silence a time-out, no portal the unavailable answer; and the
// area cut out of the desktop's picture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "base/imaging/imaging.h"
#include "platform/linux/portal_screenshot.h"
#include "platform/linux/wayland_screen.h"
#include "store/temp_dir.h"
#include "support/private_system_bus.h"

using namespace brimvale;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using platform::ScreenFailure;
using platform::portal::kPortalName;

// 8 × 2: the left half red, the right half blue; the bottom row's alpha varies.
imaging::RgbaImage pattern() {
    imaging::RgbaImage image{8, 2, std::vector<std::uint8_t>(8 * 2 * 4)};
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            auto* p = &image.pixels[(y * 8 + x) * 4];
            p[0] = x < 4 ? 200 : 10;
            p[1] = static_cast<std::uint8_t>(20 * x);
            p[2] = x < 4 ? 10 : 220;
            p[3] = y == 0 ? 255 : 128;
        }
    return image;
}

std::string file_uri(const fs::path& path) { return "file://" + path.string(); }

struct Portal {
    brimvale::testing::PrivateSystemBus bus;
    test::TempDir dir;
    fs::path png = dir / "shot 1.png";

    Portal() {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        auto bytes = imaging::encode_png(pattern());
        std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                    static_cast<std::streamsize>(bytes->size()));
    }
    bool start(const std::string& parameters) { return bus.start_template(PORTAL_MOCK, kPortalName, parameters); }
    std::vector<std::string> log() { return bus.log(PORTAL_MOCK); }
};

// Stops after that many asks, so a silent portal ends without a wait on the clock.
auto stop_after(int asks) {
    return [asks, n = 0]() mutable { return ++n > asks; };
}

TEST(PortalScreenshot, ThePictureComesFromTheAnsweredFile) {
    Portal p;
    ASSERT_TRUE(p.bus.ok());
    ASSERT_TRUE(p.start(R"({"uri": ")" + file_uri(p.png) + R"("})"));
    auto image = platform::portal::take_screenshot(nullptr, 10s);
    ASSERT_TRUE(image) << int(image.error());
    EXPECT_EQ(image->width, 8u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->pixels, pattern().pixels);
    const auto log = p.log();
    EXPECT_NE(std::ranges::find(log, "Screenshot '' interactive=False token=True"), log.end());
}

// The portal's file goes once read when it is a regular file of ours made for the request; anything
// else is left where it is.
TEST(PortalScreenshot, TheAnsweredFileIsRemovedOnlyWhenItIsSurelyOurs) {
    const struct {
        const char* name;
        std::string write;  // the mock's "write" parameter; empty: the file was there before
        bool read;
        bool removed;
    } cases[] = {
        {"made for the request", R"({"from": "SOURCE"})", true, true},
        {"another user's", R"({"from": "SOURCE", "owner": 12345})", true, false},
        {"there an hour before", "", true, false},
        {"a link", R"({"from": "SOURCE", "link": true})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Portal p;
        ASSERT_TRUE(p.bus.ok());
        const fs::path answered = p.dir / "answered.png";
        std::string write = c.write;
        if (const auto at = write.find("SOURCE"); at != std::string::npos) write.replace(at, 6, p.png.string());
        if (write.empty()) {
            fs::copy_file(p.png, answered);
            const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, answered.c_str(), hour_ago, 0), 0);
        }
        ASSERT_TRUE(p.start(R"({"uri": ")" + file_uri(answered) + R"(")" + (write.empty() ? "" : R"(, "write": )" + write) +
                            "}"));
        auto image = platform::portal::take_screenshot(nullptr, 10s);
        EXPECT_EQ(image.has_value(), c.read);
        if (image) {
            EXPECT_EQ(image->pixels, pattern().pixels);
        }
        EXPECT_EQ(fs::exists(fs::symlink_status(answered)), !c.removed);
        EXPECT_TRUE(fs::exists(p.png));
    }
}

TEST(PortalScreenshot, AnAnswerThatIsNoLocalPictureFileFails) {
    Portal p;
    ASSERT_TRUE(p.bus.ok());
    fs::create_directories(p.dir / "folder.png");
    std::ofstream(p.dir / "text.png") << "not a picture";
    fs::create_symlink(p.png, p.dir / "link.png");
    ::mkfifo((p.dir / "fifo.png").c_str(), 0600);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"refused by the user", R"({"response": 1, "uri": ")" + file_uri(p.png) + R"("})"},
        {"other failure", R"({"response": 2})"},
        {"no uri", R"({"response": 0})"},
        {"not a file uri", R"({"uri": "https://example.com/shot.png"})"},
        {"another host", R"({"uri": "file://elsewhere)" + p.png.string() + R"("})"},
        {"a folder", R"({"uri": ")" + file_uri(p.dir / "folder.png") + R"("})"},
        {"a symbolic link", R"({"uri": ")" + file_uri(p.dir / "link.png") + R"("})"},
        {"a fifo", R"({"uri": ")" + file_uri(p.dir / "fifo.png") + R"("})"},
        {"no picture inside", R"({"uri": ")" + file_uri(p.dir / "text.png") + R"("})"},
        {"a missing file", R"({"uri": ")" + file_uri(p.dir / "gone.png") + R"("})"},
    };
    for (const auto& [name, parameters] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(p.start(parameters));
        auto image = platform::portal::take_screenshot(nullptr, 10s);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), ScreenFailure::failed);
        p.bus.stop_template(PORTAL_MOCK);
    }
}

TEST(PortalScreenshot, APortalThatNeverAnswersCostsOnlyTheWait) {
    Portal p;
    ASSERT_TRUE(p.bus.ok());
    ASSERT_TRUE(p.start(R"({"answer": false})"));
    auto image = platform::portal::take_screenshot(stop_after(30), 60s);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), ScreenFailure::timed_out);
    // The portal kept serving: a second request is received.
    (void)platform::portal::take_screenshot(stop_after(30), 60s);
    const auto log = p.log();
    EXPECT_EQ(std::ranges::count(log, "Screenshot '' interactive=False token=True"), 2);
}

TEST(PortalScreenshot, AnAnswerOnAnotherRequestPathIsNotTaken) {
    Portal p;
    ASSERT_TRUE(p.bus.ok());
    ASSERT_TRUE(p.start(R"({"path": "other", "uri": ")" + file_uri(p.png) + R"("})"));
    auto image = platform::portal::take_screenshot(stop_after(60), 60s);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), ScreenFailure::timed_out);
}

TEST(PortalScreenshot, WithoutAPortalTheCaptureIsUnavailable) {
    Portal p;
    ASSERT_TRUE(p.bus.ok());
    EXPECT_FALSE(platform::portal::screenshot_portal_present());
    auto image = platform::portal::take_screenshot(nullptr, 10s);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), ScreenFailure::unavailable);
    auto source = platform::make_portal_source(nullptr);
    auto monitors = source->monitors();
    ASSERT_FALSE(monitors);
    EXPECT_EQ(monitors.error(), ScreenFailure::unavailable);
}

// Two monitors side by side, 4 × 2 each, as a layout of its own.
class TwoMonitors final : public platform::ScreenSource {
public:
    std::vector<platform::MonitorEntry> list{{0, 0, 4, 2, 1, 96}, {4, 0, 4, 2, 2, 96}};
    Result<std::vector<platform::MonitorEntry>, ScreenFailure> monitors() override { return list; }
    Result<platform::ScreenArea, ScreenFailure> grab_area(const platform::MonitorEntry&, std::int32_t, std::int32_t,
                                                          std::uint32_t, std::uint32_t,
                                                          const std::function<bool()>&) override {
        return fail(ScreenFailure::failed);
    }
};

TEST(PortalSource, TheAreaIsCutOutOfTheDesktopsPicture) {
    Portal p;
    ASSERT_TRUE(p.bus.ok());
    ASSERT_TRUE(p.start(R"({"uri": ")" + file_uri(p.png) + R"("})"));
    auto layout = std::make_shared<TwoMonitors>();
    auto source = platform::make_portal_source(layout);
    auto monitors = source->monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(*monitors, layout->list);

    auto area = source->grab_area(layout->list[1], 5, 0, 2, 2, nullptr);
    ASSERT_TRUE(area) << int(area.error());
    ASSERT_EQ(area->width, 2u);
    ASSERT_EQ(area->height, 2u);
    ASSERT_GE(area->row_pitch, 8u);
    const auto expected = pattern();
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 2; ++x) {
            const auto* got = &area->bgra[y * area->row_pitch + x * 4];
            const auto* want = &expected.pixels[(y * 8 + 5 + x) * 4];
            EXPECT_EQ(got[0], want[2]);
            EXPECT_EQ(got[1], want[1]);
            EXPECT_EQ(got[2], want[0]);
        }

    // A monitor the layout no longer has, and a desktop picture of another size.
    auto moved = source->grab_area({4, 0, 5, 2, 2, 96}, 5, 0, 2, 2, nullptr);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), ScreenFailure::layout_changed);
    layout->list[1].width = 6;
    auto wider = source->grab_area(layout->list[1], 5, 0, 2, 2, nullptr);
    ASSERT_FALSE(wider);
    EXPECT_EQ(wider.error(), ScreenFailure::failed);
}

}  // namespace
