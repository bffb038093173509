#include <gtest/gtest.h>

#include "platform/sim/recording_opener.h"
#include "store/help_link.h"

using namespace brimvale;
using namespace brimvale::store;

TEST(HelpLink, OpensTheFixedAddressOrReportsTheRefusal) {
    auto runtime = Runtime::create();
    auto log = std::make_shared<platform::sim::OpenerLog>();
    platform::sim::RecordingOpener opener(log);

    EXPECT_EQ(parse_help_link("gemini_key"), HelpLink::gemini_key);
    for (const char* other : {"Gemini_key", "gemini_key ", "https://example.com", ""}) EXPECT_FALSE(parse_help_link(other));

    auto ok = open_help_link(*runtime, opener, HelpLink::gemini_key);
    ASSERT_TRUE(ok);
    ASSERT_EQ(log->entries().size(), 1u);
    EXPECT_EQ(log->entries()[0].target, "https://aistudio.google.com/app/apikey");

    log->set_failing(true);
    auto refused = open_help_link(*runtime, opener, HelpLink::gemini_key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "could not open the target");

    runtime->shutdown();
    auto cancelled = open_help_link(*runtime, opener, HelpLink::gemini_key);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().ends_with(" was cancelled")) << cancelled.error();
}
