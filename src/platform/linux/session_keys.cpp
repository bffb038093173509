#include "platform/linux/session_keys.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "platform/key_fan_out.h"
#include "platform/linux/portal_shortcuts.h"
#include "platform/linux/x11_keys.h"

namespace brimvale::platform {

namespace {

// The sources of a Wayland session after the portal, all publishing into one fan-out, so hooks
// installed while one ran hear the next.
class FallbackSources {
public:
    explicit FallbackSources(WaylandKeySources sources) : m_sources(std::move(sources)) {}

    const std::shared_ptr<KeyFanOut>& fan_out() const { return m_fan_out; }

    KeyPath path() const {
        std::lock_guard lock(m_mutex);
        return m_path;
    }
    std::string refusal() const {
        std::lock_guard lock(m_mutex);
        return m_refusal;
    }
    void on_changed(std::function<void()> changed) {
        std::lock_guard lock(m_mutex);
        m_changed = std::move(changed);
    }

    // The portal takes over: the source in use ends.
    void stand_down() {
        {
            std::shared_ptr<void> x11;
            std::shared_ptr<EvdevKeyReader> reader;
            std::shared_ptr<SessionActivity> activity;  // ends before the reader it tells
            std::lock_guard lock(m_mutex);
            m_path = KeyPath::shortcut_portal;
            m_refusal.clear();
            x11 = std::move(m_x11);
            m_open = {};
            reader = std::move(m_reader);
            activity = std::move(m_activity);
        }
        tell();
    }

    // Before each hook and key read: the X11 source opens on first use.
    Result<void, std::string> open() {
        KeySourceOpen open;
        {
            std::lock_guard lock(m_mutex);
            open = m_open;
        }
        if (!open) return {};
        return open();
    }

    // The kernel's keyboards, else XWayland's hook; `refusal` is why the portal has not the keys,
    // if it had a say.
    void fall_back(const std::string& refusal) {
        take_fallback(refusal);
        tell();
    }

private:
    void tell() {
        std::function<void()> changed;
        {
            std::lock_guard lock(m_mutex);
            changed = m_changed;
        }
        if (changed) changed();
    }

    void take_fallback(const std::string& refusal) {
        std::shared_ptr<EvdevKeyReader> reader;
        // Not permitted (outside the `input` group) or no keyboard: quietly the next way.
        if (m_sources.keyboards)
            if (auto started = EvdevKeyReader::start(m_sources.keyboards(), m_fan_out)) reader = std::move(*started);
        std::shared_ptr<SessionActivity> activity;
        if (reader && m_sources.watch_session) {
            std::weak_ptr<EvdevKeyReader> weak = reader;
            activity = m_sources.watch_session([weak](bool active) {
                if (auto r = weak.lock()) r->set_counting(active);
            });
            if (activity) reader->set_counting(activity->active());
        }
        std::lock_guard lock(m_mutex);
        m_refusal = refusal;
        if (reader) {
            m_reader = std::move(reader);
            m_activity = std::move(activity);
            m_path = KeyPath::kernel_keyboards;
            return;
        }
        auto x11 = make_x11_key_source(m_fan_out);
        m_x11 = std::move(x11.reader);
        m_open = std::move(x11.open);
        m_path = KeyPath::x11_windows_only;
    }

    const WaylandKeySources m_sources;
    const std::shared_ptr<KeyFanOut> m_fan_out = std::make_shared<KeyFanOut>();
    mutable std::mutex m_mutex;
    KeyPath m_path = KeyPath::x11_windows_only;
    std::string m_refusal;
    std::shared_ptr<void> m_x11;
    KeySourceOpen m_open;
    std::shared_ptr<EvdevKeyReader> m_reader;
    // Ends before the reader it tells.
    std::shared_ptr<SessionActivity> m_activity;
    std::function<void()> m_changed;
};

// What became of one portal source's bind, told by its thread.
struct BindOutcome {
    std::atomic<bool> handed_over{false};  // the keys went to the next source
    std::atomic<bool> said_no{false};      // because the portal said no: it is not asked again
};

// The portal first, the others once it says no or goes away; a portal that comes (later, or
// again after it went) takes over from them, bound in the same session token, so the desktop
// finds the shortcuts it was given before.
class KeySourceChain {
public:
    explicit KeySourceChain(WaylandKeySources sources)
        : m_fallback(std::make_shared<FallbackSources>(sources)) {
        if (sources.portal && start_portal()) return;
        m_fallback->fall_back({});
    }

    // Once made: the presence calls back into the chain until the chain ends.
    void follow(PortalPresence& presence) {
        PortalOffers now;
        auto following = presence.follow(
            [this](const PortalOffers& offers) {
                if (offers.global_shortcuts) portal_came();
                else portal_went();
            },
            now);
        {
            std::lock_guard lock(m_mutex);
            m_following = std::move(following);
        }
        if (now.global_shortcuts) portal_came();
    }

    const std::shared_ptr<FallbackSources>& sources() const { return m_fallback; }

    void watch(std::function<ShortcutKeys()> read) {
        std::lock_guard lock(m_mutex);
        m_read = read;
        if (m_portal) m_portal->watch(std::move(read));
    }

private:
    // The source in use ends first, as the portal may say no at once. False when no thread starts.
    bool start_portal() {
        m_fallback->stand_down();
        auto outcome = std::make_shared<BindOutcome>();
        // The portal's thread holds the sources while it hands over; it ends before they go.
        auto hand_over = [fallback = m_fallback, outcome](const PortalAnswer& answer) {
            outcome->said_no.store(answer.said_no);
            outcome->handed_over.store(true);
            fallback->fall_back(answer.text);
        };
        m_portal = start_portal_shortcuts(m_fallback->fan_out(), std::move(hand_over));
        m_outcome = std::move(outcome);
        return m_portal != nullptr;
    }

    // Called on the presence's thread, one call at a time.
    void portal_came() {
        std::lock_guard lock(m_mutex);
        // Bound or binding; or a portal that said no (the user cancelled), not asked again.
        if (m_portal && (!m_outcome->handed_over.load() || m_outcome->said_no.load())) return;
        m_portal.reset();
        if (!start_portal()) {
            m_fallback->fall_back({});
            return;
        }
        if (m_read) m_portal->watch(m_read);
    }

    void portal_went() {
        std::lock_guard lock(m_mutex);
        if (!m_portal || m_outcome->handed_over.load()) return;  // the next source has the keys already
        m_portal->portal_gone();
        m_portal.reset();  // its thread ends first
        // Unless it handed over meanwhile, on an answer that came as the portal went.
        if (!m_outcome->handed_over.load()) m_fallback->fall_back(kShortcutPortalStopped);
    }

    std::shared_ptr<FallbackSources> m_fallback;
    std::mutex m_mutex;
    std::shared_ptr<PortalShortcuts> m_portal;
    std::shared_ptr<BindOutcome> m_outcome;
    std::function<ShortcutKeys()> m_read;
    // Ends first: no call from the presence comes once the rest begins to go.
    PortalPresence::Following m_following;
};

// The fan-out's hooks, saying of themselves what the chain runs now.
class ChainHookSystem final : public KeyboardHookSystem {
public:
    ChainHookSystem(std::shared_ptr<KeySourceChain> chain, std::shared_ptr<KeyboardHookSystem> hooks)
        : m_chain(std::move(chain)), m_hooks(std::move(hooks)) {}

    KeyPath key_path() const override { return m_chain->sources()->path(); }
    std::string portal_refusal() const override { return m_chain->sources()->refusal(); }
    void watch_shortcuts(std::function<ShortcutKeys()> read) override { m_chain->watch(std::move(read)); }
    void on_path_changed(std::function<void()> changed) override { m_chain->sources()->on_changed(std::move(changed)); }
    std::unique_ptr<KeyHookQueue> open_queue() override { return m_hooks->open_queue(); }
    bool post(std::uint32_t thread_id, ThreadMessage message) override { return m_hooks->post(thread_id, message); }

private:
    std::shared_ptr<KeySourceChain> m_chain;
    std::shared_ptr<KeyboardHookSystem> m_hooks;
};

}  // namespace

SessionKeys make_wayland_session_keys(WaylandKeySources sources) {
    auto later = std::move(sources.later);  // the chain follows it; its sources keep no hold on it
    auto chain = std::make_shared<KeySourceChain>(std::move(sources));
    if (later) chain->follow(*later);
    KeySourceOpen open = [fallback = chain->sources()] { return fallback->open(); };
    const auto& fan_out = chain->sources()->fan_out();
    auto hooks = make_fan_out_hook_system(fan_out, {KeyPath::desktop, chain, {}, open});
    return {std::make_shared<ChainHookSystem>(chain, std::move(hooks)), make_fan_out_key_state(fan_out, open)};
}


}  // namespace brimvale::platform
