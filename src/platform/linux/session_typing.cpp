#include "platform/linux/session_typing.h"

#include <mutex>

#include "platform/linux/typing_steps.h"

namespace brimvale::platform {

namespace {

class WaylandSyntheticInput final : public SyntheticInput {
public:
    WaylandSyntheticInput(std::unique_ptr<StepTyper> virtual_keyboard, PortalMaker portal,
                          std::shared_ptr<SyntheticInput> x11, std::shared_ptr<WindowSystem> windows)
        : m_virtual_keyboard(std::move(virtual_keyboard)), m_make_portal(std::move(portal)), m_x11(std::move(x11)),
          m_windows(std::move(windows)) {}

    std::int64_t foreground_window() override {
        if (m_windows) return m_windows->foreground_window();
        return m_x11 ? m_x11->foreground_window() : 0;
    }

    // Neither list names a window 0: it is the toplevel list with nothing active, or XWayland with
    // a Wayland window (any of them) in front.
    bool identifies(std::int64_t window) const override { return window != 0; }

    std::string windows_note() const override {
        std::string note = m_windows ? std::string() : std::string(kUntoldWindowsNote);
        std::lock_guard lock(m_note_mutex);
        if (!note.empty() && !m_typing_note.empty()) note += " ";
        return note + m_typing_note;
    }

    void on_note_changed(std::function<void()> changed) override {
        std::lock_guard lock(m_note_mutex);
        m_changed = std::move(changed);
    }

    bool can_type(std::span<const KeyRecord> records) override {
        std::lock_guard lock(m_mutex);
        StepTyper* typer = step_typer();
        if (!typer) return true;
        TypingSteps whole;
        const bool can = typer->can_type(whole.read(records));
        take_note(typer->note());
        return can;
    }

    std::size_t send_input(std::span<const KeyRecord> records) override {
        std::lock_guard lock(m_mutex);
        if (StepTyper* typer = step_typer()) {
            const auto steps = m_steps.read(records);
            return typer->type(steps) ? records.size() : 0;
        }
        // XTest reaches only XWayland's own windows: with a Wayland window in front it would type
        // into nothing, so the records read as refused.
        if (m_x11 && m_x11->foreground_window() != 0) return m_x11->send_input(records);
        return 0;
    }

    void end_text() override {
        std::lock_guard lock(m_mutex);
        m_steps.reset();
        if (m_x11) m_x11->end_text();
    }

    void keep_permission_in(std::shared_ptr<TypingPermissionStore> store) override {
        std::lock_guard lock(m_mutex);
        m_permissions = std::move(store);
    }

private:
    // The typer's note is copied out, so that reading it never waits on a text being checked.
    void take_note(std::string note) {
        std::function<void()> changed;
        {
            std::lock_guard lock(m_note_mutex);
            if (note == m_typing_note) return;
            m_typing_note = std::move(note);
            changed = m_changed;
        }
        if (changed) changed();
    }

    // The virtual keyboard, else the portal; none leaves XTest.
    StepTyper* step_typer() {
        if (m_virtual_keyboard) return m_virtual_keyboard.get();
        if (!m_make_portal) return nullptr;
        if (!m_portal) m_portal = m_make_portal(m_permissions);
        return m_portal.get();
    }

    std::mutex m_mutex;
    std::unique_ptr<StepTyper> m_virtual_keyboard;
    PortalMaker m_make_portal;
    std::unique_ptr<StepTyper> m_portal;
    std::shared_ptr<TypingPermissionStore> m_permissions;
    std::shared_ptr<SyntheticInput> m_x11;
    std::shared_ptr<WindowSystem> m_windows;
    TypingSteps m_steps;
    mutable std::mutex m_note_mutex;
    std::string m_typing_note;
    std::function<void()> m_changed;
};

}  // namespace

std::shared_ptr<SyntheticInput> make_wayland_synthetic_input(std::unique_ptr<StepTyper> virtual_keyboard,
                                                             PortalMaker portal, std::shared_ptr<SyntheticInput> x11,
                                                             std::shared_ptr<WindowSystem> windows) {
    return std::make_shared<WaylandSyntheticInput>(std::move(virtual_keyboard), std::move(portal), std::move(x11),
                                                   std::move(windows));
}


}  // namespace brimvale::platform
