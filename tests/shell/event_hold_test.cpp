// The hold of events sent before the page is ready: order, its bound, and the reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/event_hold.h"

namespace brimvale::shell {
namespace {

struct Page {
    std::vector<std::string> got;
    bool there = true;
    EventHold::Send send() {
        return [this](const std::string& m) {
            if (!there) return false;
            got.push_back(m);
            return true;
        };
    }
};

struct Outcomes {
    std::vector<std::string> seen;
    DeliveryReportPtr report(std::string name) {
        return std::make_shared<DeliveryReport>([this, name](Result<void, std::string> r) {
            seen.push_back(name + ": " + (r ? std::string("delivered") : r.error()));
        });
    }
};

TEST(EventHold, HoldsUntilReadyThenSendsInOrderAndAgainAfterThePageWent) {
    Page page;
    Outcomes out;
    EventHold hold(8, [](std::string_view) {});
    hold.offer("a", out.report("a"), page.send());
    hold.offer("b", nullptr, page.send());
    EXPECT_TRUE(page.got.empty());
    EXPECT_TRUE(out.seen.empty()) << "reported before a page had it";
    hold.ready(page.send());
    hold.offer("c", out.report("c"), page.send());
    EXPECT_EQ(page.got, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(out.seen, (std::vector<std::string>{"a: delivered", "c: delivered"}));

    // Told the page went, or finding it gone when sending: held again until the next is ready.
    hold.gone();
    hold.offer("d", nullptr, page.send());
    hold.ready(page.send());
    page.there = false;
    hold.offer("e", out.report("e"), page.send());
    page.there = true;
    hold.offer("f", nullptr, page.send());
    EXPECT_EQ(hold.held(), 2u);
    hold.ready(page.send());
    EXPECT_EQ(page.got, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(out.seen.back(), "e: delivered");
}

TEST(EventHold, KeepsTheNewestToItsBoundAndReportsTheDroppedAndTheGivenUp) {
    Page page;
    Outcomes out;
    std::vector<std::string> log;
    EventHold hold(2, [&log](std::string_view line) { log.emplace_back(line); });
    auto given_up = out.report("given up");
    hold.offer("0", given_up, page.send());
    given_up->settle(fail(std::string("too late")));
    hold.offer("1", out.report("1"), page.send());
    hold.offer("2", out.report("2"), page.send());
    hold.offer("3", nullptr, page.send());
    EXPECT_EQ(log.size(), 1u) << "one line for the drop";
    hold.ready(page.send());
    // The given-up event made room instead of being sent; the oldest kept one was dropped.
    EXPECT_EQ(page.got, (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(out.seen, (std::vector<std::string>{"given up: too late", "1: " + std::string(kEventDroppedText),
                                                  "2: delivered"}));
}

TEST(EventHold, AGiveUpWhileTheSendIsUnderWayCountsOnlyIfTheSendFails) {
    Outcomes out;
    auto report = out.report("r");
    ASSERT_TRUE(report->claim());
    report->settle(fail(std::string("too late")));
    EXPECT_TRUE(out.seen.empty());
    report->delivered();
    EXPECT_EQ(out.seen, std::vector<std::string>{"r: delivered"});

    auto second = out.report("s");
    ASSERT_TRUE(second->claim());
    second->settle(fail(std::string("too late")));
    second->release();
    EXPECT_EQ(out.seen.back(), "s: too late");
    EXPECT_FALSE(second->claim());
}

TEST(EventHold, ClosingReportsWhatWaitsAndWhatComesLater) {
    Page page;
    Outcomes out;
    EventHold hold(4, [](std::string_view) {});
    hold.offer("a", out.report("a"), page.send());
    hold.close();
    hold.offer("b", out.report("b"), page.send());
    hold.ready(page.send());
    EXPECT_TRUE(page.got.empty());
    EXPECT_EQ(out.seen, (std::vector<std::string>{"a: " + std::string(kNoPageText), "b: " + std::string(kNoPageText)}));
}

}  // namespace
}  // namespace brimvale::shell
