// The listener's updates over a desktop selection, against a fake one: each state of the clipboard
// is judged once, however the updates queue behind the readings, and a copy that comes while one
// is read, or while the program writes, is read in its own turn.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "clipboard/capture.h"
#include "clipboard/writer.h"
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
    // Called once as the program is made the selection's owner, which it is made or refused.
    std::function<void()> while_owned;
    bool owning_taken = true;

    // The text one update reads, or "(nothing)".
    std::string read_update() {
        const auto capture = clipboard::read_clipboard_change(*this, 0, m_seen);
        const auto* text = capture ? std::get_if<clipboard::TextCapture>(&*capture) : nullptr;
        return text ? text->text : "(nothing)";
    }
    // Whether the listener, on the thread that asks, would read its next update.
    bool update_finds_a_change() const { return !m_seen || sequence_number() != *m_seen; }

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
    bool own_selection(std::vector<ServedTarget>) override {
        if (auto hook = std::exchange(while_owned, nullptr)) hook();
        return owning_taken;
    }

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

TEST(SelectionUpdates, ACopyMadeWhileTheProgramWritesIsRead) {
    auto selection = std::make_shared<QueuedSelection>();
    const auto writer = clipboard::make_clipboard_writer(selection);
    selection->copy("first");
    EXPECT_EQ(selection->read_update(), "first");
    // Told while the write holds the clipboard open: the listener's thread sees the change at
    // once, and the copy stays there when the write fails.
    selection->owning_taken = false;
    selection->while_read = [&] {
        selection->copy("second");
        EXPECT_TRUE(std::async(std::launch::async, [&] { return selection->update_finds_a_change(); }).get());
    };
    EXPECT_FALSE(writer->write_text("refused"));
    EXPECT_EQ(selection->read_update(), "second");
    // Told just as the program is made the owner: the copy is the selection's, not the program's.
    selection->owning_taken = true;
    selection->while_owned = [&] { selection->copy("third"); };
    EXPECT_TRUE(writer->write_text("overtaken"));
    EXPECT_EQ(selection->read_update(), "third");
    // Without another copy, the program's own is no copy.
    EXPECT_TRUE(writer->write_text("ours"));
    EXPECT_EQ(selection->read_update(), "(nothing)");
}

}  // namespace
}  // namespace brimvale::platform
