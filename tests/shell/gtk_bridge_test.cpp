// The desktop host in this process: a page served over our scheme calls a command through the
// WebKit bridge, gets its reply, and cannot navigate away.
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <future>
#include <cstdio>
#include <chrono>
#include <atomic>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/wake_signal.h"
#include "shell/app.h"
#include "shell/gtk/gtk_host.h"
#include "shell/permissions.h"

// After our own headers: Xlib's macros would clash with their names.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

namespace brimvale::shell {
namespace {

using nlohmann::json;

// The inline script must be blocked by the policy; the file script reports back.
const EmbeddedFile kPage[] = {
    {"/index.html",
     "<!doctype html><html><head><meta charset=\"UTF-8\"><title>t</title>"
     "<script>window.inlineRan = true;</script><script src=\"/probe.js\"></script></head>"
     "<body><div id=\"root\"></div></body></html>"},
    {"/probe.js",
     "const post = (m) => window.webkit.messageHandlers.brimvale.postMessage(JSON.stringify(m));\n"
     "window.__brimvale = { receive(m) {\n"
     "  if (m.id !== 1) return;\n"
     "  post({id: 2, cmd: 'settings_set', args: {reply: m, inlineRan: window.inlineRan === true,\n"
     "        dpr: window.devicePixelRatio}});\n"
     "  window.location.href = 'https://example.invalid/';\n"
     "  setTimeout(() => post({id: 3, cmd: 'settings_get', args: {href: window.location.href}}), 300);\n"
     "} };\n"
     "post({id: 1, cmd: 'settings_get', args: {key: 'mascot_name'}});\n"},
};

// Ends the loop with 7 after a minute, rather than hang, if the page never does what the test waits
// for. Its timer goes with it, and with the timer the app it holds.
class GiveUp {
public:
    void after_a_minute(AppHandle& app) {
        m_source = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, 60,
            [](gpointer data) -> gboolean {
                static_cast<AppHandle*>(data)->exit(7);
                return G_SOURCE_CONTINUE;
            },
            new AppHandle(app), [](gpointer data) { delete static_cast<AppHandle*>(data); });
    }
    ~GiveUp() {
        if (m_source) g_source_remove(m_source);
    }

private:
    guint m_source = 0;
};

// The top-level windows titled "Brimvale"; main thread.
int island_windows() {
    GList* toplevels = gtk_window_list_toplevels();
    int count = 0;
    for (GList* l = toplevels; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Brimvale") == 0) ++count;
    g_list_free(toplevels);
    return count;
}

TEST(GtkHostBridge, ACommandRoundTripsAndThePageStaysHome) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::vector<InvokeRequest> seen;
    AppBuilder builder(gtk::make_gtk_host({kPage}));
    builder.invoke_handler([&](AppHandle& app, InvokeRequest request, InvokeResolver resolver) {
        seen.push_back(request);
        if (request.cmd == "settings_get" && seen.size() == 1) resolver.reject(not_found_text(request.cmd));
        else resolver.resolve(nullptr);
        if (seen.size() == 3) app.exit(0);
    });
    GiveUp give_up;
    builder.setup([&](AppHandle& app) -> Result<void, std::string> {
        give_up.after_a_minute(app);
        return {};
    });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built) << (built ? "" : built.error());
    int code = (*built)->run(nullptr);
    ASSERT_EQ(code, 0) << "the page did not finish";
    ASSERT_EQ(seen.size(), 3u);

    EXPECT_EQ(seen[0].cmd, "settings_get");
    EXPECT_EQ(seen[0].window_label, "island");
    EXPECT_EQ(seen[0].origin, gtk::kPageOrigin);
    auto echo = std::get<json>(seen[1].body);
    EXPECT_EQ(echo["reply"], (json{{"id", 1}, {"ok", false}, {"error", "Command settings_get not found"}}));
    EXPECT_EQ(echo["inlineRan"], false);  // the policy header arrived and held
    EXPECT_EQ(echo["dpr"], 1);
    EXPECT_EQ(std::get<json>(seen[2].body)["href"], "brimvale://localhost/index.html");
}

TEST(GtkHostBridge, FocusLeavesAHiddenIslandHidden) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    AppBuilder builder(gtk::make_gtk_host({kPage}));
    builder.invoke_handler([](AppHandle&, InvokeRequest, InvokeResolver resolver) { resolver.resolve(nullptr); });
    bool visible_after_focus = true;
    builder.setup([&](AppHandle& app) -> Result<void, std::string> {
        // The island is not shown until set-up shows it.
        auto island = app.window("island");
        if (!island) return fail(std::string("no island"));
        BRIMVALE_TRY_VOID(island->set_focus());
        visible_after_focus = island->is_visible();
        app.exit(0);
        return {};
    });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built) << (built ? "" : built.error());
    ASSERT_EQ((*built)->run(nullptr), 0);
    EXPECT_FALSE(visible_after_focus);
}


// A page whose first script calls at once, while the document is still being read.
const EmbeddedFile kEarlyCaller[] = {
    {"/index.html", "<!doctype html><html><head><script src=\"/early.js\"></script></head><body></body></html>"},
    {"/early.js", "window.webkit.messageHandlers.brimvale.postMessage(JSON.stringify({id: 1, cmd: 'settings_get', args: {}}));\n"},
};

TEST(GtkHostLoad, ThePageLoadIsReportedBeforeThePageCanCall) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::vector<std::string> order;
    AppBuilder builder(gtk::make_gtk_host({kEarlyCaller}));
    builder.page_load_handler([&](AppHandle&, const std::string& label) { order.push_back("load " + label); });
    builder.invoke_handler([&](AppHandle& app, InvokeRequest request, InvokeResolver resolver) {
        order.push_back("call " + request.cmd);
        resolver.resolve(nullptr);
        app.exit(0);
    });
    GiveUp give_up;
    builder.setup([&](AppHandle& app) -> Result<void, std::string> {
        give_up.after_a_minute(app);
        return {};
    });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built) << (built ? "" : built.error());
    ASSERT_EQ((*built)->run(nullptr), 0) << "the page did not call";
    EXPECT_EQ(order, (std::vector<std::string>{"load island", "call settings_get"}));
}

const EmbeddedFile kBlankPage[] = {{"/index.html", "<!doctype html><html><head><title>t</title></head><body></body></html>"}};

// A page that tells each event it gets back as a call, and says it is ready only once its
// receiver is in place; the first load goes on to a second.
const EmbeddedFile kReadyPage[] = {
    {"/index.html", "<!doctype html><html><head><script src=\"/ready.js\"></script></head><body></body></html>"},
    {"/ready.js",
     "const post = (m) => window.webkit.messageHandlers.brimvale.postMessage(JSON.stringify(m));\n"
     "let next = 10;\n"
     "window.__brimvale = { receive(m) {\n"
     "  if (!m.event) return;\n"
     "  post({id: next++, cmd: 'settings_set', args: {event: m.event}});\n"
     "  if (m.event === 'second' && !location.search) location.replace('/index.html?again');\n"
     "} };\n"
     "post({id: 1, cmd: 'event:ready', args: {}});\n"},
};

// Events sent before the page is ready (at start, and while a new load of it comes) wait for it
// and then come in order; each report says delivered only then.
TEST(GtkHostEvents, WhatIsSentBeforeThePageIsReadyWaitsForIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::vector<std::string> order;  // main thread
    auto reported = [&order](std::string name) {
        return std::make_shared<DeliveryReport>([&order, name](Result<void, std::string> r) {
            order.push_back(name + (r ? " delivered" : " failed: " + r.error()));
        });
    };
    int loads = 0;
    AppBuilder builder(gtk::make_gtk_host({kReadyPage}));
    builder.page_load_handler([&](AppHandle& app, const std::string&) {
        order.push_back("load " + std::to_string(++loads));
        // Committed, not yet ready: this one waits for the new page.
        if (loads == 2) app.emit("third", nullptr, reported("third"));
    });
    builder.invoke_handler([&](AppHandle& app, InvokeRequest request, InvokeResolver resolver) {
        if (request.cmd == "settings_set")
            order.push_back("got " + std::get<json>(request.body)["event"].get<std::string>());
        resolver.resolve(nullptr);
        if (order.back() == "got third") app.exit(0);
    });
    GiveUp give_up;
    builder.setup([&](AppHandle& app) -> Result<void, std::string> {
        give_up.after_a_minute(app);
        app.emit("first", nullptr, reported("first"));
        app.emit("second", nullptr);
        return {};
    });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built) << (built ? "" : built.error());
    const int code = (*built)->run(nullptr);
    std::string seen;
    for (const auto& o : order) seen += o + "; ";
    ASSERT_EQ(code, 0) << "the page did not get every event: " << seen;
    EXPECT_EQ(order, (std::vector<std::string>{"load 1", "first delivered", "got first", "got second", "load 2",
                                               "third delivered", "got third"}));
}

// Whatever still waits for a page when the program ends is reported undelivered.
TEST(GtkHostEvents, WhatStillWaitsAtTheEndIsReportedUndelivered) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::optional<std::string> outcome;
    AppBuilder builder(gtk::make_gtk_host({kBlankPage}));
    builder.invoke_handler([](AppHandle&, InvokeRequest, InvokeResolver resolver) { resolver.resolve(nullptr); });
    builder.page_load_handler([&](AppHandle& app, const std::string&) {
        // The blank page never says it is ready.
        app.emit("never", nullptr, std::make_shared<DeliveryReport>([&outcome](Result<void, std::string> r) {
                     outcome = r ? "delivered" : r.error();
                 }));
        app.run_on_main_thread([app] { app.exit(0); });
    });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built) << (built ? "" : built.error());
    ASSERT_EQ((*built)->run(nullptr), 0);
    built->reset();
    EXPECT_EQ(outcome, std::optional<std::string>(std::string(kNoPageText)));
}


TEST(GtkHostLoop, WindowCallsFailAtOnceWhenTheLoopHasEnded) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    using namespace std::chrono_literals;
    std::shared_ptr<Window> island;
    std::atomic<bool> raced{false};
    std::thread racer;
    AppBuilder builder(gtk::make_gtk_host({kBlankPage}));
    builder.setup([&](AppHandle& app) -> Result<void, std::string> {
        island = app.window("island");
        app.exit(0);
        // A call on its way while the loop ends gets an answer too, whichever comes first.
        racer = std::thread([&] {
            (void)island->outer_position();
            raced = true;
        });
        return {};
    });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built) << (built ? "" : built.error());
    ASSERT_EQ((*built)->run(nullptr), 0);
    ASSERT_TRUE(island);

    auto late = std::async(std::launch::async, [&] { return island->set_position({10, 10}); });
    const bool answered = late.wait_for(10s) == std::future_status::ready;
    for (int i = 0; i < 1000 && !raced; ++i) std::this_thread::sleep_for(10ms);
    if (!answered || !raced) {
        // The waiting threads cannot be joined: end here rather than hang.
        ADD_FAILURE() << "a window call waited on a loop that had ended";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    racer.join();
    auto moved = late.get();
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "the event loop has been closed");
    EXPECT_EQ(std::async(std::launch::async, [&] { return island->inner_size(); }).get().error(),
              "the event loop has been closed");
    EXPECT_FALSE(std::async(std::launch::async, [&] { return island->is_visible(); }).get());
}


// The window's position and size are kept from its configure events: a read follows a move and a
// resize, and answers while the main thread is busy.
TEST(GtkHostGeometry, ReadsFollowConfigureEventsWithoutWaitingForTheMainThread) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    using namespace std::chrono_literals;
    std::string failure;
    std::thread prober;
    AppBuilder builder(gtk::make_gtk_host({kBlankPage}));
    GiveUp give_up;
    builder.setup([&](AppHandle& app) -> Result<void, std::string> {
        give_up.after_a_minute(app);
        auto island = app.window("island");
        if (!island) return fail(std::string("no island"));
        BRIMVALE_TRY_VOID(island->show());
        prober = std::thread([&failure, island, app] {
            auto settle = [&](auto pred) {
                for (int i = 0; i < 500; ++i) {
                    if (pred()) return true;
                    std::this_thread::sleep_for(10ms);
                }
                return false;
            };
            (void)island->set_logical_size(310, 170);
            (void)island->set_position({123, 45});
            const bool followed = settle([&] {
                auto p = island->inner_position();
                auto s = island->inner_size();
                return p && s && p->x == 123 && p->y == 45 && s->width == 310 && s->height == 170;
            });
            if (!followed) failure = "the geometry did not follow the move and resize";

            // Hold the main thread; a read must not wait for it.
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            app.run_on_main_thread([released] { released.wait(); });
            auto read = std::async(std::launch::async, [&] { return island->inner_position(); });
            const bool answered = read.wait_for(5s) == std::future_status::ready;
            release.set_value();
            if (!answered) {
                if (failure.empty()) failure = "a geometry read waited for the main thread";
            } else if (auto held = read.get(); failure.empty() && !(held && held->x == 123)) {
                failure = "the held read was wrong";
            }
            app.exit(0);
        });
        return {};
    });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built) << (built ? "" : built.error());
    ASSERT_EQ((*built)->run(nullptr), 0);
    prober.join();
    EXPECT_EQ(failure, "");
}

// A host that has ended takes its windows with it, and a reply that comes only afterwards, from
// another thread, reaches nothing of it; the next host serves its page as the first did.
TEST(GtkHostEnd, NothingLeftBehindReachesAHostThatHasEnded) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    std::optional<InvokeResolver> late;
    {
        AppBuilder builder(gtk::make_gtk_host({kEarlyCaller}));
        builder.invoke_handler([&](AppHandle& app, InvokeRequest, InvokeResolver resolver) {
            late = resolver;
            app.exit(0);
        });
        GiveUp give_up;
        builder.setup([&](AppHandle& app) -> Result<void, std::string> {
            give_up.after_a_minute(app);
            return {};
        });
        auto built = builder.build(build_app_context());
        ASSERT_TRUE(built && *built) << (built ? "" : built.error());
        ASSERT_EQ((*built)->run(nullptr), 0) << "the page did not call";
        EXPECT_EQ(island_windows(), 1);
    }
    EXPECT_EQ(island_windows(), 0) << "the island outlived its host";
    ASSERT_TRUE(late);
    std::thread([&] { late->resolve(nullptr); }).join();
    late.reset();

    int calls = 0;
    AppBuilder builder(gtk::make_gtk_host({kEarlyCaller}));
    builder.invoke_handler([&](AppHandle& app, InvokeRequest, InvokeResolver resolver) {
        ++calls;
        resolver.resolve(nullptr);
        app.exit(0);
    });
    GiveUp give_up;
    builder.setup([&](AppHandle& app) -> Result<void, std::string> {
        give_up.after_a_minute(app);
        return {};
    });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built) << (built ? "" : built.error());
    ASSERT_EQ((*built)->run(nullptr), 0) << "the second page did not call";
    EXPECT_EQ(calls, 1);
}

// The rectangles of the island's X window's shape of `kind` (ShapeBounding, ShapeInput), or nothing
// without the window; main thread.
std::optional<std::vector<XRectangle>> shape_rectangles(int kind) {
    GList* toplevels = gtk_window_list_toplevels();
    std::optional<std::vector<XRectangle>> out;
    for (GList* l = toplevels; l; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        if (!gdk || g_strcmp0(gtk_window_get_title(w), "Brimvale") != 0) continue;
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), kind, &count, &ordering);
        out.emplace(rects, rects + (rects ? count : 0));
        if (rects) XFree(rects);
    }
    g_list_free(toplevels);
    return out;
}

// How many rectangles the island's X window is cut to (-1 without the window); main thread.
int bounding_rectangles() {
    const auto rects = shape_rectangles(ShapeBounding);
    return rects ? static_cast<int>(rects->size()) : -1;
}

// Without a compositor the island is cut to its outline. Shown before the page has sent one, none
// of it shows, rather than a black window; its outline then shows as soon as it comes.
TEST(GtkHostShape, TheIslandShowsNothingUntilItsOutlineComes) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    int before = -1, after = -1;
    bool composited = false;
    AppBuilder builder(gtk::make_gtk_host({kBlankPage}));
    builder.setup([&](AppHandle& app) -> Result<void, std::string> {
        composited = gdk_screen_is_composited(gdk_screen_get_default());
        auto island = app.window("island");
        if (!island) return fail(std::string("no island"));
        BRIMVALE_TRY_VOID(island->show());
        before = bounding_rectangles();
        BRIMVALE_TRY_VOID(island->set_visible_shape({platform::IslandOutline{.x = 375, .y = 0, .width = 210, .height = 15}}));
        after = bounding_rectangles();
        app.exit(0);
        return {};
    });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built) << (built ? "" : built.error());
    ASSERT_EQ((*built)->run(nullptr), 0);
    if (composited) GTEST_SKIP() << "a compositor runs on this display";
    EXPECT_EQ(before, 0);
    EXPECT_GT(after, 0);
}

// The bottom edge of what the island's X window is cut to (0 for nothing); main thread.
int bounding_bottom() {
    int bottom = 0;
    for (const auto& r : shape_rectangles(ShapeBounding).value_or(std::vector<XRectangle>{}))
        bottom = std::max(bottom, r.y + r.height);
    return bottom;
}

// Hidden with the panel open (the session locked), the panel is closed. What the island told of
// the panel before the page heard of it, while hidden or once shown again, is not taken: the window
// shows nothing until the closed island's outline comes, whether that comes while hidden or after.
// That outline taken with the window shown, a larger one is the page's again.
TEST(GtkHostShape, HiddenWithThePanelOpenItComesBackShowingNothingOfThePanel) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    using platform::IslandOutline;
    const IslandOutline open{.x = 45, .y = 0, .width = 870, .height = 415};
    const IslandOutline opening{.x = 51, .y = 0, .width = 858, .height = 409};
    const IslandOutline pill{.x = 388, .y = 0, .width = 184, .height = 58};
    const IslandOutline answer{.x = 280, .y = 0, .width = 400, .height = 160};
    struct Seen {
        int shown_at_once = -1, after_stale = -1, pill = -1, answer = -1;
    };
    bool composited = false;
    Seen late, while_hidden;
    AppBuilder builder(gtk::make_gtk_host({kBlankPage}));
    builder.setup([&](AppHandle& app) -> Result<void, std::string> {
        composited = gdk_screen_is_composited(gdk_screen_get_default());
        auto island = app.window("island");
        if (!island) return fail(std::string("no island"));
        for (Seen* seen : {&late, &while_hidden}) {
            BRIMVALE_TRY_VOID(island->show());
            BRIMVALE_TRY_VOID(island->set_expanded(true));
            BRIMVALE_TRY_VOID(island->set_visible_shape({open}));
            // As the lock hides it: hidden, then told the panel has closed.
            BRIMVALE_TRY_VOID(island->hide());
            BRIMVALE_TRY_VOID(island->set_expanded(false));
            BRIMVALE_TRY_VOID(island->set_visible_shape({opening}));
            if (seen == &while_hidden) BRIMVALE_TRY_VOID(island->set_visible_shape({pill}));
            BRIMVALE_TRY_VOID(island->show());
            seen->shown_at_once = bounding_bottom();
            if (seen == &late) {
                BRIMVALE_TRY_VOID(island->set_visible_shape({open}));
                BRIMVALE_TRY_VOID(island->set_visible_shape({opening}));
                seen->after_stale = bounding_bottom();
                BRIMVALE_TRY_VOID(island->set_visible_shape({pill}));
                seen->pill = bounding_bottom();
            }
            BRIMVALE_TRY_VOID(island->set_visible_shape({answer}));
            seen->answer = bounding_bottom();
        }
        app.exit(0);
        return {};
    });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built) << (built ? "" : built.error());
    ASSERT_EQ((*built)->run(nullptr), 0);
    if (composited) GTEST_SKIP() << "a compositor runs on this display";
    // The page heard of the closing only after the window was shown again.
    EXPECT_EQ(late.shown_at_once, 0);
    EXPECT_EQ(late.after_stale, 0) << "the panel's outline was taken after the window was shown";
    EXPECT_EQ(late.pill, 58);
    EXPECT_EQ(late.answer, 160);
    // It heard while the window was hidden: the pill shows at once, and what comes after is the
    // page's.
    EXPECT_EQ(while_hidden.shown_at_once, 58);
    EXPECT_EQ(while_hidden.answer, 160);
}

// The island's input shape, in rectangles of its X window; main thread.
std::vector<XRectangle> input_rectangles() { return shape_rectangles(ShapeInput).value_or(std::vector<XRectangle>{}); }

std::string rectangles_text(const std::vector<XRectangle>& rects) {
    std::string out;
    for (const auto& r : rects)
        out += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
               std::to_string(r.height) + ")";
    return out.empty() ? "none" : out;
}

// On X11 the island takes the pointer on its hit area alone, wherever the pointer is, so the X
// server lets every other click through without waiting for anyone. The window tells its watchers
// when it moves and when the pointer comes onto it or leaves, a warped pointer (which makes no raw
// pointer event) included.
TEST(GtkHostIsland, TakesThePointerOnTheHitAreaAndTellsWhenItMovesOrThePointerCrosses) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    using namespace std::chrono_literals;
    std::vector<XRectangle> click_through, over_the_pill;
    std::string failure;
    std::thread prober;
    AppBuilder builder(gtk::make_gtk_host({kBlankPage}));
    GiveUp give_up;
    builder.setup([&](AppHandle& app) -> Result<void, std::string> {
        give_up.after_a_minute(app);
        auto island = app.window("island");
        if (!island) return fail(std::string("no island"));
        BRIMVALE_TRY_VOID(island->set_ignore_cursor_events(true));
        BRIMVALE_TRY_VOID(island->show());
        // Without a compositor the window is cut to nothing until it has an outline.
        BRIMVALE_TRY_VOID(island->set_visible_shape({platform::IslandOutline{.x = 375, .y = 0, .width = 210, .height = 15}}));
        BRIMVALE_TRY_VOID(island->set_input_region({{375, 0, 210, 15}}));
        click_through = input_rectangles();
        BRIMVALE_TRY_VOID(island->set_ignore_cursor_events(false));
        over_the_pill = input_rectangles();
        prober = std::thread([&failure, island, app] {
            auto wake = std::make_shared<WakeSignal>();
            island->watch_window_events(wake);
            auto at = [&](std::int32_t x, std::int32_t y) {
                for (int i = 0; i < 500; ++i) {
                    auto p = island->inner_position();
                    if (p && p->x == x && p->y == y) return true;
                    std::this_thread::sleep_for(10ms);
                }
                return false;
            };
            Display* x = XOpenDisplay(nullptr);
            auto warp = [x](int to_x, int to_y) {
                XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, to_x, to_y);
                XSync(x, False);
            };
            auto told = [&](const char* what, const auto& change) {
                if (!failure.empty()) return;
                const std::uint64_t seen = wake->count();
                change();
                if (!wake->wait_past(seen, 5s)) failure = std::string(what) + " was not told";
            };
            (void)island->set_position({100, 50});
            warp(0, 0);
            if (!x || !at(100, 50)) failure = "the island never came to its place";
            std::this_thread::sleep_for(200ms);  // what the first move and warp made has come
            told("a move", [&] { (void)island->set_position({300, 200}); });
            if (failure.empty() && !at(300, 200)) failure = "the island did not move";
            told("a pointer warped onto the hit area", [&] { warp(300 + 480, 200 + 7); });
            told("a pointer warped away", [&] { warp(0, 0); });
            if (x) XCloseDisplay(x);
            app.exit(0);
        });
        return {};
    });
    auto built = builder.build(build_app_context());
    ASSERT_TRUE(built && *built) << (built ? "" : built.error());
    ASSERT_EQ((*built)->run(nullptr), 0);
    prober.join();
    const std::string hit_area = "(375,0 210x15)";
    EXPECT_EQ(rectangles_text(click_through), hit_area);
    EXPECT_EQ(rectangles_text(over_the_pill), hit_area) << "the whole window took the pointer";
    EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace brimvale::shell
