// A compositor's bridge after a password manager's secret, against a fake selection: the bridge's
// offer of the one type it kept (mutter's copy of an owner that quit) is that secret again, however
// often it is read; an app's copy through the bridge, with its several types, is a copy of its own,
// and the selection has moved on from the secret.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/selection_clipboard.h"

namespace brimvale::platform {
namespace {

class FakeSelection final : public SelectionClipboard {
public:
    FakeSelection() : SelectionClipboard(1 << 20) {}

    // Another client takes the selection with these targets.
    void offer(std::vector<std::string> targets, OfferSource source) {
        m_targets = std::move(targets);
        m_source = source;
        selection_taken_elsewhere();
    }
    // What the recorder sees when it opens the clipboard: excluded or not.
    bool read_as_secret() {
        EXPECT_TRUE(open(0));
        const bool secret = is_format_available(register_format("ExcludeClipboardContentFromMonitorProcessing"));
        EXPECT_TRUE(close());
        return secret;
    }

protected:
    std::vector<std::string> read_targets() override { return m_targets; }
    std::optional<Bytes> read_target(std::string_view target, std::size_t) override {
        if (target == kPasswordHintTarget) return Bytes{'s', 'e', 'c', 'r', 'e', 't'};
        return Bytes{'x'};
    }
    bool own_selection(std::vector<ServedTarget>) override { return false; }
    OfferSource offer_source() override { return m_source; }

private:
    std::vector<std::string> m_targets;
    OfferSource m_source = OfferSource::app;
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

}  // namespace
}  // namespace brimvale::platform
