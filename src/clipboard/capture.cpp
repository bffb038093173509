#include "clipboard/capture.h"

#include <cstdio>
#include <future>

#include "base/text.h"
#include "clipboard/clipboard_access.h"
#include "clipboard/image.h"
#include "clipboard/recording.h"
#include "clipboard/writer.h"
#include "shell/app.h"

namespace brimvale::clipboard {

namespace {

using platform::ClipFormat;
using platform::ClipboardSystem;
using platform::WindowId;
using platform::WindowMessage;

// Marks that say a change must not be recorded: the program's own writes, content that asks
// not to be monitored, and the older marker password managers still put on their copies.
constexpr std::string_view kSkipMarkers[] = {kOperationMarker, "ExcludeClipboardContentFromMonitorProcessing",
                                             "Clipboard Viewer Ignore"};

enum class Skip { none, own, secret };

Skip skip_change(ClipboardSystem& system) {
    for (std::string_view name : kSkipMarkers) {
        const ClipFormat format = system.register_format(name);
        if (format != 0 && system.is_format_available(format)) return name == kOperationMarker ? Skip::own : Skip::secret;
    }
    const ClipFormat history = system.register_format("CanIncludeInClipboardHistory");
    if (history != 0 && system.is_format_available(history)) {
        const auto size = system.data_size(history);
        if (size && *size >= 4) {
            if (auto block = system.lock_data(history); block && block->size() >= 4) {
                const std::uint32_t allowed = std::uint32_t{(*block)[0]} | std::uint32_t{(*block)[1]} << 8 |
                                              std::uint32_t{(*block)[2]} << 16 | std::uint32_t{(*block)[3]} << 24;
                if (allowed == 0) return Skip::secret;
            }
        }
    }
    return Skip::none;
}

std::optional<std::string> read_text(ClipboardSystem& system) {
    const auto size = system.data_size(platform::kFormatUnicodeText);
    if (!size || *size < 2 || *size > kMaxTextBlockBytes) return std::nullopt;
    auto block = system.lock_data(platform::kFormatUnicodeText);
    if (!block) return std::nullopt;
    std::u16string units;
    units.reserve(block->size() / 2);
    for (std::size_t at = 0; at + 1 < block->size(); at += 2) {
        const char16_t unit = static_cast<char16_t>((*block)[at] | (*block)[at + 1] << 8);
        if (unit == 0) break;
        units.push_back(unit);
    }
    std::string text = utf16_to_utf8(units);
    if (trim_white_space(text).empty()) return std::nullopt;
    return text;
}

// What the open clipboard holds, in the order of preference.
std::optional<ClipCapture> read_payload(ClipboardSystem& system) {
    if (auto block = read_clipboard_global(system, platform::kFormatHdrop, kMaxDropBlockBytes)) {
        auto paths = parse_drop_list(*block);
        if (!paths.empty()) return FilesCapture{std::move(paths)};
    }
    if (auto text = read_text(system)) return TextCapture{std::move(*text)};
    if (const ClipFormat png = system.register_format("PNG"); png != 0) {
        if (auto block = read_clipboard_global(system, png, kMaxPngBlockBytes); block && probe_picture(*block)) {
            return ImageCapture{std::move(*block)};
        }
    }
    if (auto block = read_clipboard_global(system, platform::kFormatDib, kMaxDibBlockBytes)) {
        if (auto picture = dib_to_picture(*block)) {
            block.reset();
            // The thumbnail is made here from the pixels at hand, sparing the recorder a decode,
            // and beside the PNG encode, which reads the same pixels.
            std::optional<Result<std::vector<std::uint8_t>, ClipImageError>> thumbnail;
            NamedThread thumbnailer = run_beside("clip-thumbnail", [&] { thumbnail = make_clip_thumbnail(*picture); });
            auto png = encode_rgba_png(*picture);
            thumbnailer.join();
            if (!png) return std::nullopt;
            return ImageCapture{std::move(*png), *thumbnail ? std::optional(std::move(**thumbnail)) : std::nullopt};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ClipCapture> read_clipboard_change(ClipboardSystem& system, WindowId owner) {
    std::optional<std::uint32_t> seen;
    return read_clipboard_change(system, owner, seen);
}

std::optional<ClipCapture> read_clipboard_change(ClipboardSystem& system, WindowId owner,
                                                 std::optional<std::uint32_t>& seen) {
    // An update queued behind another whose reading came after its change (the listener was
    // busy, or an owner went while it was read) finds the clipboard as that reading saw it: the
    // copy there was judged once, and is no new copy.
    if (seen && system.sequence_number() == *seen) return std::nullopt;
    if (!open_clipboard_with_retry(system, owner)) return std::nullopt;
    ClipboardGuard guard(system);
    // While it is open, the number of what this opening shows.
    seen = system.sequence_number();
    // A secret's payload is never read: a source that serves one paste keeps it for the user.
    if (skip_change(system) != Skip::none) return std::nullopt;
    return read_payload(system);
}

ClipboardRecorder::ClipboardRecorder(std::shared_ptr<ClipboardSystem> system,
                                     std::shared_ptr<std::atomic<WindowId>> window, NamedThread thread)
    : m_system(std::move(system)), m_window(std::move(window)), m_thread(std::move(thread)) {}

ClipboardRecorder::~ClipboardRecorder() {
    close_listener();
    m_recorder.join();
}

void ClipboardRecorder::close_listener() {
    if (const WindowId window = m_window->exchange(0); window != 0) m_system->post_close(window);
    m_thread.join();
}

void ClipboardRecorder::stop(std::chrono::milliseconds drain) {
    m_drain->until.store((std::chrono::steady_clock::now() + drain).time_since_epoch().count());
    close_listener();
    // The listener's end closed the channel: the recorder records what is left, then ends. Its
    // thread is joined, not only waited for: nothing of it still runs as the program exits.
    m_recorder.join();
}

Result<std::unique_ptr<ClipboardRecorder>, std::string> spawn_clipboard_listener(
    std::shared_ptr<ClipboardSystem> system, Sender<ClipCapture> sender, std::chrono::milliseconds ready_wait) {
    auto cell = std::make_shared<std::atomic<WindowId>>(0);
    auto ready = std::make_shared<std::promise<bool>>();
    auto ready_future = ready->get_future();
    NamedThread thread;
    try {
        thread = NamedThread("clipboard-listener", [system, sender = std::move(sender), ready, cell](std::stop_token) mutable {
        // The hand-over: a capture the channel refuses (full or closed) is dropped.
        auto hand_over = [&sender](ClipCapture capture) { (void)sender.try_send(std::move(capture)); };
        const WindowId window = system->create_message_window(kListenerClass);
        if (window == 0) {
            ready->set_value(false);
            return;
        }
        if (!system->add_format_listener(window)) {
            system->destroy_window(window);
            ready->set_value(false);
            return;
        }
        cell->store(window);
        ready->set_value(true);
        std::optional<std::uint32_t> seen;
        while (true) {
            const WindowMessage message = system->get_message(window);
            if (message == WindowMessage::quit) break;
            if (message == WindowMessage::close) {
                system->remove_format_listener(window);
                system->destroy_window(window);
                continue;
            }
            if (auto capture = read_clipboard_change(*system, window, seen)) hand_over(std::move(*capture));
        }
        sender.reset();
        });
    } catch (...) {
        return fail(std::string("the clipboard listener did not start"));
    }
    if (ready_future.wait_for(ready_wait) != std::future_status::ready || !ready_future.get()) {
        thread.detach();
        return fail(std::string("the clipboard listener did not start"));
    }
    return std::make_unique<ClipboardRecorder>(std::move(system), std::move(cell), std::move(thread));
}

void run_clipboard_recorder(Receiver<ClipCapture> receiver, const ClipEventSink& events,
                            const ClipboardHistory& history, std::shared_ptr<const RecorderDrain> drain) {
    (void)prune_expired_clips(history, history.clock->now_utc());
    std::size_t dropped = 0;
    while (auto capture = receiver.recv()) {
        if (drain && drain->past()) {
            ++dropped;
            continue;
        }
        const std::int64_t now = history.clock->now_utc();
        auto outcome = record_clip(history, *capture, now);
        if (outcome && *outcome != RecordOutcome::ignored && events) events(kChangedEvent, nullptr);
    }
    if (dropped > 0) std::fprintf(stderr, "clipboard: %zu copies left unrecorded at quit\n", dropped);
}

std::shared_ptr<ClipboardRecorder> start_clipboard_capture(std::shared_ptr<ClipboardSystem> system,
                                                           ClipEventSink events,
                                                           std::shared_ptr<const ClipboardHistory> history) {
    if (!system || !history) return nullptr;
    auto [sender, receiver] = make_channel<ClipCapture>(kClipChannelSlots);
    auto listener = spawn_clipboard_listener(system, std::move(sender));
    if (!listener) return nullptr;
    std::shared_ptr<ClipboardRecorder> recorder = std::move(*listener);
    try {
        NamedThread thread("clipboard-recorder", [receiver = std::move(receiver), events = std::move(events),
                                                  history = std::move(history),
                                                  drain = recorder->drain()](std::stop_token) mutable {
            run_clipboard_recorder(std::move(receiver), events, *history, drain);
        });
        recorder->adopt_recorder(std::move(thread));
    } catch (...) {
        return nullptr;  // dropping the handle closes the listener again
    }
    return recorder;
}

std::shared_ptr<ClipboardRecorder> start_clipboard_capture(std::shared_ptr<ClipboardSystem> system,
                                                           const shell::AppHandle& app,
                                                           std::shared_ptr<const ClipboardHistory> history) {
    return start_clipboard_capture(
        std::move(system),
        [app](std::string_view event, const nlohmann::json& payload) { app.emit(event, payload); },
        std::move(history));
}

}  // namespace brimvale::clipboard
