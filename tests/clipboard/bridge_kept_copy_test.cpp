// A compositor's bridge offering the one type it kept of a copy whose owner quit (mutter), against
// a fake selection and a given clock. After a password manager's secret that offer is the secret
// again, however often it is read; an app's copy through the bridge, with its several types, is a
// copy of its own, and the selection has moved on from the secret. After a copy that was read, the
// offer holding the same is that copy again, no new one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "clipboard/capture.h"
#include "platform/linux/selection_clipboard.h"

namespace brimvale::platform {
namespace {

class FakeSelection final : public SelectionClipboard {
public:
    explicit FakeSelection(std::shared_ptr<const MonotonicClock> clock = std::make_shared<ManualClock>())
        : SelectionClipboard(1 << 20, std::move(clock)) {}

    // Another client takes the selection with these targets, and this text.
    void offer(std::vector<std::string> targets, OfferSource source, std::string text = "x") {
        m_targets = std::move(targets);
        m_source = source;
        m_text = std::move(text);
        selection_taken_elsewhere();
    }
    // The text the listener reads of the change, or "(nothing)".
    std::string read_copy() {
        const auto capture = clipboard::read_clipboard_change(*this, 0);
        const auto* text = capture ? std::get_if<clipboard::TextCapture>(&*capture) : nullptr;
        return text ? text->text : "(nothing)";
    }
    // What the recorder sees when it opens the clipboard: excluded or not; the text of one that
    // is not is read, as the listener reads it.
    bool read_as_secret() {
        EXPECT_TRUE(open(0));
        const bool secret = is_format_available(register_format("ExcludeClipboardContentFromMonitorProcessing"));
        if (!secret) (void)lock_data(kFormatUnicodeText);
        EXPECT_TRUE(close());
        return secret;
    }

protected:
    std::vector<std::string> read_targets() override { return m_targets; }
    std::optional<Bytes> read_target(std::string_view target, std::size_t) override {
        if (target == kPasswordHintTarget) return Bytes{'s', 'e', 'c', 'r', 'e', 't'};
        return Bytes(m_text.begin(), m_text.end());
    }
    bool own_selection(std::vector<ServedTarget>) override { return false; }
    OfferSource offer_source() override { return m_source; }

private:
    std::vector<std::string> m_targets;
    OfferSource m_source = OfferSource::app;
    std::string m_text;
};

const std::vector<std::string> kSecret{"UTF8_STRING", "text/plain;charset=utf-8", std::string(kPasswordHintTarget)};
const std::vector<std::string> kKept{"text/plain;charset=utf-8", "UTF8_STRING"};
const std::vector<std::string> kAppCopy{"text/plain;charset=utf-8", "STRING", "TEXT", "UTF8_STRING"};

TEST(BridgeAfterASecret, OnlyTheKeptCopyIsTheSecretAgain) {
    struct Step {
        std::vector<std::string> targets;
        OfferSource source;
        bool secret;
    };
    const std::vector<std::pair<const char*, std::vector<Step>>> cases{
        {"the manager quits: its kept copy, read twice, then an app's copy",
         {{kSecret, OfferSource::app, true},
          {kKept, OfferSource::bridge_one_type, true},
          {kKept, OfferSource::bridge_one_type, true},
          {kAppCopy, OfferSource::bridge_several_types, false}}},
        {"an app's copy through the bridge right after the secret, then the next",
         {{kSecret, OfferSource::bridge_several_types, true},
          {kAppCopy, OfferSource::bridge_several_types, false},
          {kKept, OfferSource::bridge_one_type, false},
          {kAppCopy, OfferSource::bridge_several_types, false}}},
        {"a plain copy leaves the next recorded",
         {{kAppCopy, OfferSource::app, false}, {kKept, OfferSource::bridge_one_type, false}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        FakeSelection selection;
        int at = 0;
        for (const auto& step : steps) {
            selection.offer(step.targets, step.source);
            EXPECT_EQ(selection.read_as_secret(), step.secret) << "step " << at++;
        }
    }
}

TEST(BridgeAfterACopy, TheKeptCopyHoldingTheSameIsThatCopyAgain) {
    struct Step {
        std::vector<std::string> targets;
        OfferSource source;
        std::string text;
        std::chrono::milliseconds after;  // since the step before
        std::string read;
    };
    const std::vector<std::string> kGone;
    const std::vector<std::pair<const char*, std::vector<Step>>> cases{
        {"the owner quits: its kept copy, offered twice",
         {{kAppCopy, OfferSource::app, "marker", {}, "marker"},
          {kGone, OfferSource::app, "", {}, "(nothing)"},
          {kKept, OfferSource::bridge_one_type, "marker", {}, "(nothing)"},
          {kKept, OfferSource::bridge_one_type, "marker", {}, "(nothing)"}}},
        {"the bridge's one type holding another text",
         {{kAppCopy, OfferSource::app, "marker", {}, "marker"},
          {kKept, OfferSource::bridge_one_type, "other", {}, "other"}}},
        {"the same text copied again in an app, or in one through the bridge",
         {{kAppCopy, OfferSource::app, "marker", {}, "marker"},
          {kAppCopy, OfferSource::app, "marker", {}, "marker"},
          {kAppCopy, OfferSource::bridge_several_types, "marker", {}, "marker"}}},
        {"a password manager quits, an app copies, then the bridge puts back the secret it kept",
         {{kSecret, OfferSource::app, "hunter2", {}, "(nothing)"},
          {kGone, OfferSource::app, "", {}, "(nothing)"},
          {kAppCopy, OfferSource::app, "marker", {}, "marker"},
          {kKept, OfferSource::bridge_one_type, "hunter2", {}, "(nothing)"},
          {kKept, OfferSource::bridge_one_type, "marker", {}, "(nothing)"}}},
        {"the bridge's one type long after the copy left",
         {{kAppCopy, OfferSource::app, "marker", {}, "marker"},
          {kGone, OfferSource::app, "", {}, "(nothing)"},
          {kKept, OfferSource::bridge_one_type, "marker", std::chrono::seconds(2), "marker"}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        auto clock = std::make_shared<ManualClock>();
        FakeSelection selection(clock);
        int at = 0;
        for (const auto& step : steps) {
            clock->advance(step.after);
            selection.offer(step.targets, step.source, step.text);
            EXPECT_EQ(selection.read_copy(), step.read) << "step " << at++;
        }
    }
}

}  // namespace
}  // namespace brimvale::platform
