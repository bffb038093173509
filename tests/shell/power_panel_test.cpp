// The Power tab in the real `brimvale`, clicked with XTest, its actions going to a logind mock on a
// private system bus: Lock locks at once, Sleep asks first and its card's buttons can be clicked,
// Cancel drops the card, and the panel stays open through all of it.
#include <glib.h>

#include <algorithm>
#include <string>
#include <thread>

#include "shell/desktop_island.h"
#include "support/private_system_bus.h"

namespace {

using namespace std::chrono_literals;
using brimvale::testing::eventually;

// Points in the island's window at panel scale 1 with the page's own font: the Power tab in the
// Today panel's tab bar; in the Power panel, two of its buttons and the card's two.
constexpr int kPowerTabX = 620, kTabY = 20;
constexpr int kLockX = 281, kSleepX = 413, kActionY = 100;
constexpr int kCancelX = 625, kConfirmX = 697, kCardY = 117;
constexpr int kConfirmEdgeX = 673;  // on the danger button, beside its label

// The card's danger button, #ff453a give or take the page's shading.
bool danger_red(unsigned long p) { return (p >> 16 & 0xFF) > 0xE0 && (p >> 8 & 0xFF) < 0x60 && (p & 0xFF) < 0x60; }

class PowerPanel : public brimvale::testing::DesktopIsland {
protected:
    // The Power panel is 680 × 190 at the window's top middle; this point lies on it.
    bool panel_open() { return covered(150, 100); }

    bool logged(const std::string& line) {
        const auto lines = bus.log("logind");
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    brimvale::testing::PrivateSystemBus bus;
};

TEST_F(PowerPanel, LockSleepAndCancelWorkAndThePanelStaysOpen) {
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.start_logind_with_session("c7"));
    start_program({"XDG_SESSION_ID=c7", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()});
    open_panel();
    click(kPowerTabX, kTabY);
    // The Today panel shrinks to the Power panel's 190 px.
    ASSERT_TRUE(eventually([&] { return !covered(100, 300) && panel_open(); }, 30s)) << "no Power panel";

    click(kLockX, kActionY);
    EXPECT_TRUE(eventually([&] { return logged("Lock"); }, 30s)) << "nothing was locked";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(panel_open()) << "Lock closed the panel";
    EXPECT_FALSE(danger_red(pixel(kConfirmEdgeX, kCardY))) << "Lock asked for a confirmation";

    // Sleep asks; Cancel drops the question and nothing sleeps.
    click(kSleepX, kActionY);
    ASSERT_TRUE(eventually([&] { return danger_red(pixel(kConfirmEdgeX, kCardY)); }, 30s)) << "no confirmation card";
    click(kCancelX, kCardY);
    EXPECT_TRUE(eventually([&] { return !danger_red(pixel(kConfirmEdgeX, kCardY)); }, 30s)) << "Cancel left the card";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(panel_open()) << "Cancel closed the panel";
    EXPECT_FALSE(logged("Suspend False"));

    // Asked again and confirmed: the machine sleeps, the card goes, the panel stays.
    click(kSleepX, kActionY);
    ASSERT_TRUE(eventually([&] { return danger_red(pixel(kConfirmEdgeX, kCardY)); }, 30s)) << "no confirmation card";
    click(kConfirmX, kCardY);
    EXPECT_TRUE(eventually([&] { return logged("Suspend False"); }, 30s)) << "the confirmed sleep did not reach logind";
    EXPECT_TRUE(eventually([&] { return !danger_red(pixel(kConfirmEdgeX, kCardY)); }, 30s)) << "the card stayed";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(panel_open()) << "the confirmed sleep closed the panel";
}

}  // namespace
