#include "region/region_service.h"

#include <system_error>
#include <thread>

#include "base/base64.h"
#include "input/shortcut_keys.h"

namespace brimvale::region {

namespace {

constexpr const char* kSelectingText = "Draw around what you want to ask about. Esc cancels.";
constexpr const char* kCapturingText = "Capturing selected area";
constexpr const char* kConsumedText = "Capture consumed";
constexpr const char* kExpiredText = "Capture expired";
constexpr const char* kShortcutUnavailableText = "Global shortcut unavailable. Use Select screen region.";

bool running(RegionPhase phase) { return phase == RegionPhase::selecting || phase == RegionPhase::capturing; }

}  // namespace

std::shared_ptr<RegionService> RegionService::create(RegionServiceParts parts) {
    return std::shared_ptr<RegionService>(new RegionService(std::move(parts)));
}

RegionService::RegionService(RegionServiceParts parts) : m_parts(std::move(parts)) {
    if (!m_parts.clock) m_parts.clock = std::make_shared<SystemMonotonicClock>();
}

RegionService::~RegionService() {
    // The last share can go on the capture thread itself, which cannot wait for itself.
    if (m_thread.joinable() && m_thread.id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

std::string RegionService::ready_text() const {
    const std::uint8_t key = m_parts.talk_key ? m_parts.talk_key() : input::default_talk_key;
    const auto& label = input::talk_keys[key < input::talk_keys.size() ? key : input::default_talk_key].label;
    const TalkKeyReach reach = m_parts.talk_reach ? m_parts.talk_reach() : TalkKeyReach{};
    if (!reach.enabled) return "Turn on the voice shortcut to ask about it";
    if (!reach.everywhere) return "Hold " + std::string(label) + " in an X11 app and ask about it";
    return "Hold " + std::string(label) + " and ask about it";
}

void RegionService::emit(const RegionState& state) {
    if (state.phase == RegionPhase::ready && m_parts.emit_notice) m_parts.emit_notice(state.message);
    if (m_parts.emit_state) m_parts.emit_state(state);
    std::function<void()> wake;
    {
        std::lock_guard lock(m_watch_mutex);
        wake = m_watch;
    }
    if (wake) wake();
}

bool RegionService::has_pending() {
    std::lock_guard lock(m_mutex);
    return m_capture.has_value() || running(m_phase);
}

void RegionService::watch_changes(std::function<void()> wake) {
    std::lock_guard lock(m_watch_mutex);
    m_watch = std::move(wake);
}

RegionState RegionService::snapshot_locked() const { return {m_id, m_phase, m_rect, m_message}; }

void RegionService::drop_capture_locked() { m_capture.reset(); }  // ScreenBytes wipe on the way out

Result<std::uint64_t, RegionError> RegionService::region_start() {
    std::uint64_t id = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
    RegionState state;
    {
        std::lock_guard lock(m_mutex);
        if (running(m_phase)) return fail(RegionError::already_running);
        id = m_next_id.fetch_add(1) + 1;
        drop_capture_locked();
        m_cancel = std::make_shared<std::atomic<bool>>(false);
        cancel = m_cancel;
        m_id = id;
        m_message = kSelectingText;
        m_rect.reset();
        m_phase = RegionPhase::selecting;
        state = snapshot_locked();
    }
    emit(state);

    std::weak_ptr<RegionService> weak = weak_from_this();
    auto selector = m_parts.selector;
    auto body = [weak, selector, cancel, id] {
        RegionOutcome outcome = RegionError::capture_failed;
        if (selector) {
            outcome = selector->select_and_capture(*cancel, [weak, id] {
                if (auto self = weak.lock()) self->mark_region_capturing(id);
            });
        }
        if (auto self = weak.lock()) self->finish_region_capture(id, std::move(outcome));
    };
    bool started = false;
    if (m_parts.start_thread) {
        started = m_parts.start_thread(std::move(body));
    } else {
        std::lock_guard lock(m_thread_mutex);
        // The thread of the previous selection has recorded its outcome already.
        m_thread.join();
        try {
            m_thread = NamedThread("region-capture", [body = std::move(body)](std::stop_token) { body(); });
            started = true;
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (!started) {
        finish_region_capture(id, RegionError::capture_failed);
        return fail(RegionError::capture_failed);
    }
    return id;
}

void RegionService::mark_region_capturing(std::uint64_t id) {
    RegionState state;
    {
        std::lock_guard lock(m_mutex);
        if (m_id != id || m_cancel->load()) return;
        m_phase = RegionPhase::capturing;
        m_message = kCapturingText;
        state = snapshot_locked();
    }
    emit(state);
}

void RegionService::finish_region_capture(std::uint64_t id, RegionOutcome outcome) {
    // Made before the lock: it asks the voice side what the talk key can do.
    const std::string ready = ready_text();
    RegionState state;
    {
        std::lock_guard lock(m_mutex);
        // An outcome of an earlier selection: its buffers are wiped as the outcome goes.
        if (m_id != id) return;
        std::optional<RegionError> error;
        if (m_cancel->load()) {
            error = RegionError::cancelled;
        } else if (auto* e = std::get_if<RegionError>(&outcome)) {
            error = *e;
        } else if (std::get<RegionCapture>(outcome).png.size() > kLargestPng) {
            error = RegionError::too_large;
        }
        if (error) {
            m_phase = *error == RegionError::cancelled ? RegionPhase::cancelled : RegionPhase::error;
            m_message = std::string(region_error_text(*error));
        } else {
            auto& capture = std::get<RegionCapture>(outcome);
            m_rect = capture.rect;
            m_phase = RegionPhase::ready;
            m_message = ready;
            m_capture = std::move(capture);
            m_stored_at = m_parts.clock->now();
        }
        state = snapshot_locked();
    }
    emit(state);
}

void RegionService::region_cancel() {
    RegionState state;
    {
        std::lock_guard lock(m_mutex);
        m_cancel->store(true);
        drop_capture_locked();
        if (!running(m_phase)) {
            m_id.reset();
            m_message.clear();
            m_rect.reset();
            m_phase = RegionPhase::idle;
        }
        state = snapshot_locked();
    }
    emit(state);
}

void RegionService::expire_region_capture() {
    RegionState state;
    {
        std::lock_guard lock(m_mutex);
        if (!m_capture) return;
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(m_parts.clock->now() - m_stored_at);
        if (age < kCaptureKeptFor) return;
        drop_capture_locked();
        m_id.reset();
        m_message = kExpiredText;
        m_rect.reset();
        m_phase = RegionPhase::idle;
        state = snapshot_locked();
    }
    emit(state);
}

RegionState RegionService::region_status() {
    expire_region_capture();
    std::lock_guard lock(m_mutex);
    return snapshot_locked();
}

Result<ScreenBytes, RegionError> RegionService::region_preview(std::uint64_t id) {
    expire_region_capture();
    std::lock_guard lock(m_mutex);
    if (m_id != id || !m_capture) return fail(RegionError::expired);
    return ScreenBytes(m_capture->preview_jpeg.bytes());
}

std::optional<std::uint64_t> RegionService::region_capture_ready() {
    expire_region_capture();
    std::lock_guard lock(m_mutex);
    if (m_phase == RegionPhase::ready && m_capture) return m_id;
    return std::nullopt;
}

Result<RegionHandover, RegionError> RegionService::take_region_capture(std::uint64_t id) {
    expire_region_capture();
    RegionHandover handover;
    {
        std::lock_guard lock(m_mutex);
        if (m_id != id || !m_capture) return fail(RegionError::expired);
        RegionCapture capture = std::move(*m_capture);
        m_capture.reset();
        m_message = kConsumedText;
        m_id.reset();
        m_rect.reset();
        m_phase = RegionPhase::idle;
        capture.preview_jpeg.reset();
        handover.png = capture.png.release();
        handover.id = id;
        handover.rect = capture.rect;
    }
    emit(region_status());
    return handover;
}

void RegionService::mark_region_shortcut_unavailable() {
    RegionState state;
    {
        std::lock_guard lock(m_mutex);
        if (m_phase != RegionPhase::idle) return;
        m_message = kShortcutUnavailableText;
        state = snapshot_locked();
    }
    emit(state);
}

void RegionService::shutdown() {
    region_cancel();
    std::lock_guard lock(m_thread_mutex);
    m_thread.join();
}

std::string preview_data_url(ScreenBytes jpeg) {
    return "data:image/jpeg;base64," + base64_encode(std::span<const std::uint8_t>(jpeg.bytes()));
}

}  // namespace brimvale::region
