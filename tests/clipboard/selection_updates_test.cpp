// The listener's updates over a desktop selection, against a fake one: each state of the clipboard
// is judged once, however the updates queue behind the readings, and a copy that comes while one
// is read is read in its own turn.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "clipboard/capture.h"
#include "platform/linux/selection_clipboard.h"

namespace brimvale::platform {
namespace {

class QueuedSelection final : public SelectionClipboard {
public:
    QueuedSelection() : SelectionClipboard(1 << 20) {}

    // Another client takes the selection with this text, and the watcher tells of it.
    void copy(const std::string& text) {
        m_text = text;
        selection_taken_elsewhere(++m_owner);
    }
    // Called once, as the targets of the offer there are read.
    std::function<void()> while_read;

    // The text one update reads, or "(nothing)".
    std::string read_update() {
        const auto capture = clipboard::read_clipboard_change(*this, 0, m_seen);
        const auto* text = capture ? std::get_if<clipboard::TextCapture>(&*capture) : nullptr;
        return text ? text->text : "(nothing)";
    }

protected:
    // The text comes from the offer the targets came from.
    std::vector<std::string> read_targets() override {
        m_read_text = m_text;
        if (auto hook = std::exchange(while_read, nullptr)) hook();
        return {"UTF8_STRING"};
    }
    std::optional<Bytes> read_target(std::string_view, std::size_t) override {
        return Bytes(m_read_text.begin(), m_read_text.end());
    }
    bool own_selection(std::vector<ServedTarget>) override { return false; }

private:
    std::string m_text;
    std::string m_read_text;
    std::uint64_t m_owner = 0;
    std::optional<std::uint32_t> m_seen;
};

TEST(SelectionUpdates, EachStateOfTheClipboardIsJudgedOnce) {
    QueuedSelection selection;
    // Two copies before the listener gets to the first: the second is read once.
    selection.copy("first");
    selection.copy("second");
    EXPECT_EQ(selection.read_update(), "second");
    EXPECT_EQ(selection.read_update(), "(nothing)");
    // The same text copied again is a copy.
    selection.copy("second");
    EXPECT_EQ(selection.read_update(), "second");
    // A copy while the one before is read: that reading saw the one before, and the new one's
    // update reads it.
    selection.copy("third");
    selection.while_read = [&] { selection.copy("fourth"); };
    EXPECT_EQ(selection.read_update(), "third");
    EXPECT_EQ(selection.read_update(), "fourth");
}

}  // namespace
}  // namespace brimvale::platform
