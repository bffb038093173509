#include "island/hit_area.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace brimvale::island {
namespace {

const HitRect k_pill{100, 0, 200, 40};

std::vector<HitRect> rects(std::size_t n, HitRect r = k_pill) { return std::vector<HitRect>(n, r); }

TEST(PublishHitArea, RefusesInOrderCountThenRectanglesThenVersion) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto with_bad = [](std::size_t n, HitRect bad) {
        auto list = rects(n);
        list.back() = bad;
        return list;
    };
    struct Case {
        const char* name;
        std::uint64_t version;
        std::vector<HitRect> rects;
        const char* error;  // null: accepted
    };
    // The store holds version 5 when each case is tried.
    const std::vector<Case> cases = {
        {"16 rectangles", 6, rects(16), nullptr},
        {"17, stale and invalid", 1, with_bad(17, {0, 0, -1, 0}), "too many hit rectangles"},
        {"invalid and stale", 5, with_bad(3, {0, 0, -1, 0}), "invalid hit rectangle"},
        {"negative width", 6, {{0, 0, -1, 10}}, "invalid hit rectangle"},
        {"x beyond 16384", 6, {{16384.5, 0, 1, 1}}, "invalid hit rectangle"},
        {"height not a number", 6, {{0, 0, 1, nan}}, "invalid hit rectangle"},
        {"infinite y", 6, {{0, inf, 1, 1}}, "invalid hit rectangle"},
        {"negative height", 6, {{0, 0, 1, -0.5}}, "invalid hit rectangle"},
        {"height beyond 16384", 6, {{0, 0, 1, 16385}}, "invalid hit rectangle"},
        {"the extremes", 6, {{-16384, -16384, 16384, 16384}}, nullptr},
        {"same version", 5, {k_pill}, "stale hit area version"},
        {"older version", 4, {k_pill}, "stale hit area version"},
        {"empty list", 6, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HitAreaStore store;
        ASSERT_TRUE(publish_hit_area(store, 5, {{1, 1, 1, 1}}));
        const auto answer = publish_hit_area(store, c.version, c.rects);
        if (c.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), c.error);
            EXPECT_EQ(store.version(), 5u);  // a refusal changes nothing
            EXPECT_EQ(store.rects(), (std::vector<HitRect>{{1, 1, 1, 1}}));
        } else {
            EXPECT_TRUE(answer);
            EXPECT_EQ(store.version(), c.version);
            EXPECT_EQ(store.rects(), c.rects);
        }
    }
}

// What the page only shows travels beside the hit area, under the same checks, and takes no clicks.
TEST(PublishHitArea, ShownBoxesAreKeptButTakeNoClicks) {
    HitAreaStore store;
    const HitRect toast{270, 420, 420, 76};
    ASSERT_TRUE(publish_hit_area(store, 1, {k_pill}, {toast}));
    EXPECT_EQ(store.shown(), (std::vector<HitRect>{toast}));
    EXPECT_FALSE(store.contains(300, 450));
    EXPECT_EQ(publish_hit_area(store, 2, {k_pill}, {{0, 0, -1, 1}}).error(), "invalid hit rectangle");
    EXPECT_EQ(publish_hit_area(store, 2, {k_pill}, std::vector<HitRect>(17, toast)).error(), "too many hit rectangles");
    EXPECT_EQ(store.shown(), (std::vector<HitRect>{toast}));
    ASSERT_TRUE(publish_hit_area(store, 2, {k_pill}));
    EXPECT_EQ(store.shown(), std::vector<HitRect>{});
    ASSERT_TRUE(publish_hit_area(store, 3, {k_pill}, {toast}));
    store.reset_for_page_load();
    EXPECT_EQ(store.shown(), std::vector<HitRect>{});
}

TEST(PublishHitArea, VersionsOnlyGrowUntilAPageLoadStartsAfresh) {
    HitAreaStore store;
    EXPECT_EQ(publish_hit_area(store, 0, {k_pill}).error(), "stale hit area version");
    ASSERT_TRUE(publish_hit_area(store, 5, {k_pill}));
    EXPECT_EQ(publish_hit_area(store, 5, {k_pill}).error(), "stale hit area version");
    ASSERT_TRUE(publish_hit_area(store, 6, {k_pill}));

    // A reloaded page counts from 1 again.
    EXPECT_FALSE(publish_hit_area(store, 1, {k_pill}));
    store.reset_for_page_load();
    EXPECT_FALSE(store.contains(150, 10));
    EXPECT_EQ(store.version(), 0u);
    EXPECT_TRUE(publish_hit_area(store, 1, {k_pill}));
}

TEST(HitAreaContains, RightAndBottomEdgesAreOutside) {
    HitAreaStore store;
    ASSERT_TRUE(store.publish(1, {k_pill, {500, 500, 10.5, 10}}));
    struct Case {
        std::int32_t x, y;
        bool inside;
    };
    for (const auto c : {Case{100, 0, true}, Case{299, 39, true}, Case{300, 10, false}, Case{150, 40, false},
                         Case{99, 10, false}, Case{510, 505, true}, Case{511, 505, false}, Case{505, 510, false}})
        EXPECT_EQ(store.contains(c.x, c.y), c.inside) << c.x << "," << c.y;
}

TEST(HitRectJson, ReadsObjectsAndArraysOfFourNumbers) {
    using nlohmann::json;
    EXPECT_EQ(*hit_rect_from_json(json::parse(R"({"x":1,"y":2.5,"width":3,"height":4,"extra":"ok"})")),
              (HitRect{1, 2.5, 3, 4}));
    EXPECT_EQ(*hit_rect_from_json(json::parse("[548, 0, 315, 23]")), (HitRect{548, 0, 315, 23}));
    for (const char* bad : {R"({"x":1,"y":2,"width":3})", R"({"x":1,"y":2,"width":"3","height":4})", "[1,2,3]",
                            "[1,2,3,null]", "[1,2,3,4,5]", "\"rect\"", "null"})
        EXPECT_FALSE(hit_rect_from_json(json::parse(bad))) << bad;
}

}  // namespace
}  // namespace brimvale::island
