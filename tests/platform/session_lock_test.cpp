// Whether the session is locked, from logind's LockedHint (python3-dbusmock's logind on a private
// system bus) and from the desktop's screen savers (GNOME's and the freedesktop one, mocked on a
// private session bus), all on the one watcher that also follows the session's Active.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/logind_session.h"
#include "support/private_system_bus.h"

using namespace brimvale;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c7";
constexpr const char* kGnome = "org.gnome.ScreenSaver";
constexpr const char* kFreedesktop = "org.freedesktop.ScreenSaver";

// What the followers heard, for the test to wait on.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> turns;
    void add(bool value) {
        std::lock_guard lock(mutex);
        turns.push_back(value);
        changed.notify_all();
    }
    std::vector<bool> snapshot() {
        std::lock_guard lock(mutex);
        return turns;
    }
    bool wait_for(std::vector<bool> want) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return turns == want; });
    }
};

void restore(const char* name, const std::optional<std::string>& was) {
    if (was) ::setenv(name, was->c_str(), 1);
    else ::unsetenv(name);
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

class SessionLockWatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session_bus.ok());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session_bus.address().c_str(), 1);
        ::setenv("XDG_SESSION_ID", "c7", 1);
        system_bus = std::make_unique<brimvale::testing::PrivateSystemBus>();
        ASSERT_TRUE(system_bus->ok());
        ASSERT_TRUE(system_bus->start_template("logind", kLogindName));
        ASSERT_TRUE(system_bus->call(kLogindName, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession",
                                     g_variant_new("(ssusb)", "c7", "seat0", 1000u, "someone", TRUE)));
    }
    void TearDown() override {
        watch.reset();
        system_bus.reset();
        restore("DBUS_SESSION_BUS_ADDRESS", m_session_was);
        restore("XDG_SESSION_ID", m_id_was);
    }

    void start_watch() {
        watch = platform::watch_user_session();
        ASSERT_TRUE(watch);
        bool now = true;
        following = watch->follow([this](bool locked) { lock.add(locked); }, now);
        EXPECT_FALSE(now);
    }
    void set_locked_hint(bool locked) {
        ASSERT_TRUE(system_bus->call(kLogindName, kSessionPath, "org.freedesktop.login1.Session", "SetLockedHint",
                                     g_variant_new("(b)", locked)));
    }
    void set_active(bool active) {
        ASSERT_TRUE(system_bus->call(kLogindName, kSessionPath, "org.freedesktop.DBus.Properties", "Set",
                                     g_variant_new("(ssv)", "org.freedesktop.login1.Session", "Active",
                                                   g_variant_new_boolean(active))));
    }
    void set_saver(const char* name, bool active) {
        std::string object = std::string("/") + name;
        for (auto& c : object) c = c == '.' ? '/' : c;
        ASSERT_TRUE(session_bus.call(name, object, name, "SetActive", g_variant_new("(b)", active)));
    }

    std::optional<std::string> m_session_was = env("DBUS_SESSION_BUS_ADDRESS");
    std::optional<std::string> m_id_was = env("XDG_SESSION_ID");
    brimvale::testing::PrivateSystemBus session_bus;  // serves as the session bus
    std::unique_ptr<brimvale::testing::PrivateSystemBus> system_bus;
    std::shared_ptr<platform::SessionWatch> watch;
    std::shared_ptr<void> following;
    Heard lock;
};

}  // namespace

// logind's hint locks and unlocks, and the same watcher still tells the session's Active.
TEST_F(SessionLockWatch, LogindsLockedHintTurnsTheLock) {
    start_watch();
    Heard activity;
    auto active = watch->follow_activity([&](bool a) { activity.add(a); });

    set_locked_hint(true);
    ASSERT_TRUE(lock.wait_for({true}));
    EXPECT_TRUE(watch->locked());
    set_locked_hint(false);
    ASSERT_TRUE(lock.wait_for({true, false}));

    set_active(false);
    ASSERT_TRUE(activity.wait_for({false}));
    EXPECT_FALSE(active->active());
}

// Either screen saver locks while it is active: one active when the watch starts is asked, one
// whose owner comes later is taken up, and one that goes away while active no longer locks.
TEST_F(SessionLockWatch, EachScreenSaverLocksWhileActive) {
    ASSERT_TRUE(session_bus.start_template("gnome_screensaver", kGnome));
    set_saver(kGnome, true);
    start_watch();
    ASSERT_TRUE(lock.wait_for({true}));
    set_saver(kGnome, false);
    ASSERT_TRUE(lock.wait_for({true, false}));

    ASSERT_TRUE(session_bus.start_template(FREEDESKTOP_SCREENSAVER_MOCK, kFreedesktop));
    set_saver(kFreedesktop, true);
    ASSERT_TRUE(lock.wait_for({true, false, true}));
    session_bus.stop_template(FREEDESKTOP_SCREENSAVER_MOCK);
    ASSERT_TRUE(lock.wait_for({true, false, true, false}));
}

// The lock holds while any one says so: logind's hint going back to false leaves a saver's lock.
TEST_F(SessionLockWatch, TheLockHoldsWhileAnyOneSaysSo) {
    ASSERT_TRUE(session_bus.start_template("gnome_screensaver", kGnome));
    set_saver(kGnome, true);
    start_watch();
    ASSERT_TRUE(lock.wait_for({true}));
    Heard activity;
    auto active = watch->follow_activity([&](bool a) { activity.add(a); });
    // Each hint is followed by a turn of Active from the same sender, heard after it.
    set_locked_hint(true);
    set_active(false);
    ASSERT_TRUE(activity.wait_for({false}));
    set_locked_hint(false);
    set_active(true);
    ASSERT_TRUE(activity.wait_for({false, true}));
    EXPECT_EQ(lock.snapshot(), std::vector<bool>{true});
    EXPECT_TRUE(watch->locked());

    set_saver(kGnome, false);
    ASSERT_TRUE(lock.wait_for({true, false}));
}

// Only the saver's owner is heard: an ActiveChanged from anyone else, or one of the wrong type
// from the owner, changes nothing.
TEST_F(SessionLockWatch, OnlyTheSaversOwnSignalIsHeard) {
    ASSERT_TRUE(session_bus.start_template(FREEDESKTOP_SCREENSAVER_MOCK, kFreedesktop));
    ASSERT_TRUE(session_bus.start_template("gnome_screensaver", kGnome));
    start_watch();
    set_saver(kFreedesktop, true);
    ASSERT_TRUE(lock.wait_for({true}));

    auto other = platform::dbus::connect(platform::dbus::Bus::session);
    ASSERT_TRUE(other);
    ASSERT_TRUE(g_dbus_connection_emit_signal(other->get(), nullptr, "/org/gnome/ScreenSaver", kGnome, "ActiveChanged",
                                              g_variant_new("(b)", TRUE), nullptr));
    ASSERT_TRUE(session_bus.call(kGnome, "/org/gnome/ScreenSaver", "org.freedesktop.DBus.Mock", "EmitSignal",
                                 g_variant_new_parsed("(%s, 'ActiveChanged', 's', [<'yes'>])", kGnome)));
    // The bus has passed the stray signal on before it answers this.
    ASSERT_TRUE(platform::dbus::name_has_owner(other->get(), kGnome));
    set_saver(kFreedesktop, false);
    ASSERT_TRUE(lock.wait_for({true, false}));
}

// A logind that takes its calls and never answers holds up neither a screen saver's lock nor the
// watch's end.
TEST_F(SessionLockWatch, ALogindThatNeverAnswersHoldsUpNothing) {
    ASSERT_TRUE(session_bus.start_template("gnome_screensaver", kGnome));
    system_bus->signal_template("logind", SIGSTOP);
    start_watch();
    const auto asked = std::chrono::steady_clock::now();
    set_saver(kGnome, true);
    ASSERT_TRUE(lock.wait_for({true}));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);

    following.reset();
    const auto ending = std::chrono::steady_clock::now();
    watch.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 1s);
}
