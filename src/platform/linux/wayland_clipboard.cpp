#include "platform/linux/wayland_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/thread.h"
#include "platform/linux/selection_clipboard.h"
#include "platform/linux/wake_pipe.h"
#include "platform/linux/wayland_connection.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_handover_judge.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace brimvale::platform {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kManagerInterface = kDataControlInterface;
// A hostile owner's offer is cut here: more types, or longer names, are left out.
constexpr std::size_t kMaxOfferedTypes = 256;
constexpr std::size_t kMaxTypeLength = 1024;
// How a change is told to the facility: the Wayland offer's number, or this for XWayland's copy.
constexpr std::uint64_t kToldX11Copy = ~std::uint64_t{0};
// Writes to a reader that has gone away answer EPIPE on this thread instead of ending the process;
// the signal such a write leaves pending is taken back at once.
void block_broken_pipe_signal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void take_pending_broken_pipe_signal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec none{0, 0};
    while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
    }
}

// One served target going out to one reader through its pipe.
struct Outgoing {
    Fd fd;
    std::shared_ptr<const Bytes> bytes;
    std::size_t offset = 0;
    Clock::time_point deadline;  // the next silence ends it, or the whole transfer's limit
    Clock::time_point ends;      // the whole transfer's limit
};

class DataControlClipboard final : public SelectionClipboard {
public:
    DataControlClipboard(WaylandClipboardOptions options, std::unique_ptr<wayland::Connection> connection)
        : SelectionClipboard(options.max_transfer_bytes), m_options(options), m_conn(std::move(connection)) {}

    ~DataControlClipboard() override {
        // Its thread calls into the X11 watch: it ends first, and the watch, whose thread calls in
        // here, goes only then.
        m_thread.request_stop();
        m_wake.wake();
        m_thread.join();
        m_x11.reset();
        {
            std::lock_guard lock(m_offer_mutex);
            if (m_current) zwlr_data_control_offer_v1_destroy(m_current);
            m_current = nullptr;
        }
        for (auto& [offer, types] : m_incoming) zwlr_data_control_offer_v1_destroy(offer);
        for (auto* source : m_sources) zwlr_data_control_source_v1_destroy(source);
        if (m_sync) wl_callback_destroy(m_sync);
        if (m_device) zwlr_data_control_device_v1_destroy(m_device);
        if (m_manager) zwlr_data_control_manager_v1_destroy(m_manager);
        if (m_seat) wl_seat_destroy(m_seat);
        if (m_conn) wl_display_flush(m_conn->display());
    }

    // Binds the manager and the seat's data device and starts the watcher, with XWayland's
    // CLIPBOARD watched beside it for the X11 apps' copies the compositor keeps there; false when
    // the compositor lacks either or does not answer.
    bool start(bool with_x11) {
        if (!m_wake.ok()) return false;
        // Version 1: the primary selection is not the clipboard.
        m_manager = static_cast<zwlr_data_control_manager_v1*>(m_conn->bind(&zwlr_data_control_manager_v1_interface, 1, 1));
        m_seat = static_cast<wl_seat*>(m_conn->bind(&wl_seat_interface, 1, 1));
        if (!m_manager || !m_seat) return false;
        m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
        if (!m_device) return false;
        zwlr_data_control_device_v1_add_listener(m_device, &kDeviceListener, this);
        // The first selection event tells what is there already: no copy to record.
        if (!m_conn->roundtrip(std::chrono::seconds(2))) return false;
        m_started = true;
        HandOverTimes times;
        times.targets_read = m_options.read_timeout + times.catch_up;
        // Before the watch, whose thread tells it the X11 changes.
        m_judge.emplace(
            nullptr,
            [this](bool from_x11, std::uint64_t offer) {
                if (!from_x11) {
                    std::lock_guard lock(m_offer_mutex);
                    m_judged_generation = offer;
                }
                selection_taken_elsewhere(from_x11 ? kToldX11Copy : offer);
            }, [this] { m_wake.wake(); }, times);
        if (with_x11) {
            X11ClipboardOptions x11;
            x11.read_timeout = m_options.read_timeout;
            x11.transfer_limit = m_options.transfer_limit;
            x11.max_transfer_bytes = m_options.max_transfer_bytes;
            m_x11 = make_x11_selection_watch(
                [this](const X11SelectionChange& change) { m_judge->x11_change(change, Clock::now()); },
                [this] { m_wake.wake(); }, x11);
            m_judge->set_watch(m_x11.get());
        }
        try {
            m_thread = NamedThread("wl-clipboard", [this](std::stop_token stop) { run_watcher(stop); });
        } catch (...) {
            return false;
        }
        return true;
    }

protected:
    // ---- reading another client's selection (the opener's thread) ----

    std::vector<std::string> read_targets() override {
        // A copy's targets and data come from one side: a change judged while it is read is read
        // by its own opening. So is one judged since this opening, which read only the copy told
        // before it.
        const std::uint64_t told = owner_told();
        m_session_from_x11 = m_x11 && m_judge->reads_from_x11();
        if (told != 0 && (told == kToldX11Copy) != m_session_from_x11) return {};
        if (m_session_from_x11) {
            X11Read reading(*m_judge);
            auto targets = m_x11->targets();
            m_judge->x11_targets_read(reading.copy(), targets);
            return targets;
        }
        std::lock_guard lock(m_offer_mutex);
        m_read_generation = m_generation;
        // An offer not judged a copy yet is not read: it may be an X11 copy's hand-over, without
        // its hint, and is announced in its turn if it is a copy of its own.
        if (!m_current || (m_x11 && m_generation != m_judged_generation)) return {};
        if (told != 0 && m_generation != told) return {};
        return m_current_types;
    }

    std::optional<Bytes> read_target(std::string_view target, std::size_t cap) override {
        if (m_session_from_x11) {
            X11Read reading(*m_judge);
            return m_x11->read(target, cap);
        }
        std::array<int, 2> fds{-1, -1};
        // Only the read end waits without blocking: the owner writes to its end as it likes.
        if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::nullopt;
        Fd in(fds[0]);
        const int flags = ::fcntl(in.get(), F_GETFL);
        if (flags < 0 || ::fcntl(in.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
            ::close(fds[1]);
            return std::nullopt;
        }
        {
            Fd out(fds[1]);
            std::lock_guard lock(m_offer_mutex);
            // The offer the targets came from, or nothing: another copy's data is not this one's.
            if (!m_current || m_generation != m_read_generation) return std::nullopt;
            // The request carries a copy of the write end; ours closes here, so the owner's close
            // is the end of the data.
            zwlr_data_control_offer_v1_receive(m_current, std::string(target).c_str(), out.get());
            wl_display_flush(m_conn->display());
        }
        return read_pipe(in.get(), cap);
    }

    // Hands the served targets to the watcher and waits until the compositor has taken the source.
    bool own_selection(std::vector<ServedTarget> items) override {
        auto served = std::make_shared<std::vector<ServedTarget>>(std::move(items));
        std::unique_lock lock(m_take_mutex);
        const std::uint64_t ticket = ++m_take_requested;
        m_take_items = std::move(served);
        m_wake.wake();
        const bool answered =
            m_take_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_take_done >= ticket; });
        return answered && m_take_ok;
    }

private:
    // Marks a read from XWayland in progress, and when the last one ended.
    class X11Read {
    public:
        explicit X11Read(HandOverJudge& judge) : m_judge(judge), m_copy(judge.x11_read_started()) {}
        ~X11Read() { m_judge.x11_read_ended(m_copy, Clock::now()); }
        X11Read(const X11Read&) = delete;
        X11Read& operator=(const X11Read&) = delete;
        std::uint64_t copy() const { return m_copy; }

    private:
        HandOverJudge& m_judge;
        std::uint64_t m_copy;
    };

    // Everything the owner writes, up to `cap` bytes, until it closes its end; nothing when it
    // writes more, falls silent for the read timeout or runs past the transfer limit.
    std::optional<Bytes> read_pipe(int fd, std::size_t cap) const {
        const auto limit = Clock::now() + m_options.transfer_limit;
        Bytes data;
        std::array<std::uint8_t, 64 * 1024> buffer{};
        while (true) {
            const auto now = Clock::now();
            if (now >= limit) return std::nullopt;
            const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(limit - now),
                                       m_options.read_timeout);
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 1)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n == 0) return data;
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return std::nullopt;
            }
            if (data.size() + static_cast<std::size_t>(n) > cap) return std::nullopt;
            data.insert(data.end(), buffer.begin(), buffer.begin() + n);
        }
    }

    // ---- the watcher thread ----

    void run_watcher(std::stop_token stop) {
        block_broken_pipe_signal();
        m_conn->watch(m_wake, stop, {[this] { return between_events(); }, [this](int fd) { continue_outgoing(fd); }});
        // A broken connection leaves the facility without updates; a pending writer is answered.
        m_outgoing.clear();
        std::lock_guard lock(m_take_mutex);
        m_take_done = m_take_requested;
        m_take_ok = false;
        m_take_changed.notify_all();
    }

    // A take request, the transfers' limits and an X11 copy's settling; the readers' pipes to fill.
    wayland::Connection::WatchWait between_events() {
        handle_take_request();
        expire_outgoing();
        const auto x11_wait = m_judge->settle(Clock::now());
        wayland::Connection::WatchWait wait;
        for (const auto& o : m_outgoing) wait.writable.push_back(o.fd.get());
        // Only an outgoing transfer, an X11 copy and a Wayland change waiting on the X11 watcher
        // have deadlines to watch; otherwise the compositor's events and the wake pipe (a take
        // request, the X11 watcher, the stop) are all there is.
        wait.timeout_ms = m_outgoing.empty() ? -1 : 100;
        if (x11_wait) {
            const int x11 = static_cast<int>(x11_wait->count());
            wait.timeout_ms = wait.timeout_ms < 0 ? x11 : std::min(wait.timeout_ms, x11);
        }
        return wait;
    }

    void handle_take_request() {
        std::shared_ptr<std::vector<ServedTarget>> items;
        std::uint64_t ticket = 0;
        {
            std::lock_guard lock(m_take_mutex);
            if (m_take_done >= m_take_requested || m_take_asked >= m_take_requested) return;
            items = std::move(m_take_items);
            ticket = m_take_requested;
            m_take_asked = ticket;
        }
        if (!items || !m_device) {
            answer_take(ticket, false);
            return;
        }
        zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(m_manager);
        if (!source) {
            answer_take(ticket, false);
            return;
        }
        zwlr_data_control_source_v1_add_listener(source, &kSourceListener, this);
        for (const auto& item : *items) zwlr_data_control_source_v1_offer(source, item.target.c_str());
        zwlr_data_control_device_v1_set_selection(m_device, source);
        m_sources.push_back(source);
        m_source = source;
        m_served = std::move(items);
        // The writer is answered once the compositor has handled the selection: a reader that
        // comes after the write then finds the program's source.
        if (m_sync) wl_callback_destroy(m_sync);
        m_sync = wl_display_sync(m_conn->display());
        m_sync_ticket = ticket;
        wl_callback_add_listener(m_sync, &kSyncListener, this);
    }

    void answer_take(std::uint64_t ticket, bool ok) {
        std::lock_guard lock(m_take_mutex);
        m_take_done = std::max(m_take_done, ticket);
        m_take_ok = ok;
        m_take_changed.notify_all();
    }

    void on_sync_done(wl_callback* callback) {
        if (callback != m_sync) return;
        wl_callback_destroy(m_sync);
        m_sync = nullptr;
        answer_take(m_sync_ticket, m_source != nullptr);
    }

    void on_data_offer(zwlr_data_control_offer_v1* offer) {
        zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, this);
        m_incoming[offer];
    }

    void on_offer_type(zwlr_data_control_offer_v1* offer, const char* type) {
        auto it = m_incoming.find(offer);
        if (it == m_incoming.end() || !type) return;
        const std::string_view name(type);
        if (it->second.size() >= kMaxOfferedTypes || name.size() > kMaxTypeLength) return;
        it->second.emplace_back(name);
    }

    void on_selection(zwlr_data_control_offer_v1* offer) {
        std::vector<std::string> types;
        if (offer) {
            if (auto it = m_incoming.find(offer); it != m_incoming.end()) types = std::move(it->second);
        }
        // Offers introduced but never made the selection are of no use any more.
        for (auto& [other, unused] : m_incoming) {
            if (other != offer) zwlr_data_control_offer_v1_destroy(other);
        }
        m_incoming.clear();
        {
            std::lock_guard lock(m_offer_mutex);
            if (m_current) zwlr_data_control_offer_v1_destroy(m_current);
            m_current = offer;
            m_current_types = std::move(types);
            ++m_generation;
        }
        // The selection that was there at start, and the program's own source, are no new copy.
        if (!m_started || m_source) return;
        std::vector<std::string> offered;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(m_offer_mutex);
            offered = m_current_types;
            generation = m_generation;
        }
        // A selection cleared (its owner gone, XWayland's among them) is no copy, and leaves an X11
        // copy being read as it was.
        if (!offer) return;
        m_judge->wayland_change(std::move(offered), generation, Clock::now());
    }

    void on_finished() {
        // The seat is gone: the device is inert, and no more selections will come.
        if (m_device) zwlr_data_control_device_v1_destroy(m_device);
        m_device = nullptr;
    }

    void on_send(zwlr_data_control_source_v1* source, const char* type, int raw_fd) {
        Fd fd(raw_fd);
        if (source != m_source || !m_served || !type || m_outgoing.size() >= m_options.max_outgoing) return;
        auto item = std::find_if(m_served->begin(), m_served->end(),
                                 [&](const ServedTarget& s) { return s.target == type; });
        if (item == m_served->end()) return;
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
        const int raw = fd.get();
        const auto now = Clock::now();
        const auto ends = now + m_options.serve_limit;
        m_outgoing.push_back({std::move(fd), item->bytes, 0, std::min(ends, now + m_options.serve_timeout), ends});
        continue_outgoing(raw);
    }

    void on_cancelled(zwlr_data_control_source_v1* source) {
        std::erase(m_sources, source);
        zwlr_data_control_source_v1_destroy(source);
        if (source != m_source) return;
        // Another client's selection replaced the program's; its selection event follows.
        m_source = nullptr;
        m_served.reset();
    }

    // Writes what the reader's pipe takes now; the transfer ends with its last byte, a reader
    // that has gone, or an error.
    void continue_outgoing(int fd) {
        auto it = std::find_if(m_outgoing.begin(), m_outgoing.end(), [&](const Outgoing& o) { return o.fd.get() == fd; });
        if (it == m_outgoing.end()) return;
        const Bytes& bytes = *it->bytes;
        while (it->offset < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + it->offset, std::min<std::size_t>(bytes.size() - it->offset, 1 << 16));
            if (n > 0) {
                it->offset += static_cast<std::size_t>(n);
                it->deadline = std::min(it->ends, Clock::now() + m_options.serve_timeout);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n < 0 && errno == EPIPE) take_pending_broken_pipe_signal();
            break;
        }
        m_outgoing.erase(it);
    }

    void expire_outgoing() {
        const auto now = Clock::now();
        std::erase_if(m_outgoing, [&](const Outgoing& o) { return o.deadline <= now; });
    }

    // ---- listeners ----

    static DataControlClipboard* self(void* data) { return static_cast<DataControlClipboard*>(data); }

    static constexpr zwlr_data_control_device_v1_listener kDeviceListener{
        .data_offer = [](void* data, zwlr_data_control_device_v1*,
                         zwlr_data_control_offer_v1* offer) { self(data)->on_data_offer(offer); },
        .selection = [](void* data, zwlr_data_control_device_v1*,
                        zwlr_data_control_offer_v1* offer) { self(data)->on_selection(offer); },
        .finished = [](void* data, zwlr_data_control_device_v1*) { self(data)->on_finished(); },
        // Not sent at the version bound; an offer it names is dropped all the same.
        .primary_selection = [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
    };
    static constexpr zwlr_data_control_offer_v1_listener kOfferListener{
        .offer = [](void* data, zwlr_data_control_offer_v1* offer,
                    const char* type) { self(data)->on_offer_type(offer, type); },
    };
    static constexpr zwlr_data_control_source_v1_listener kSourceListener{
        .send = [](void* data, zwlr_data_control_source_v1* source, const char* type,
                   std::int32_t fd) { self(data)->on_send(source, type, fd); },
        .cancelled = [](void* data, zwlr_data_control_source_v1* source) { self(data)->on_cancelled(source); },
    };
    static constexpr wl_callback_listener kSyncListener{
        .done = [](void* data, wl_callback* callback, std::uint32_t) { self(data)->on_sync_done(callback); },
    };

    WaylandClipboardOptions m_options;
    std::unique_ptr<wayland::Connection> m_conn;
    WakePipe m_wake;
    zwlr_data_control_manager_v1* m_manager = nullptr;
    wl_seat* m_seat = nullptr;
    zwlr_data_control_device_v1* m_device = nullptr;
    bool m_started = false;

    // The current selection's offer, shared with the opener's reads.
    std::mutex m_offer_mutex;
    zwlr_data_control_offer_v1* m_current = nullptr;
    std::vector<std::string> m_current_types;
    std::uint64_t m_generation = 0;
    std::uint64_t m_read_generation = 0;  // the opener's: the offer its targets came from
    std::uint64_t m_judged_generation = 0;  // the last offer judged a copy of its own

    // A write's hand-over to the watcher.
    std::mutex m_take_mutex;
    std::condition_variable m_take_changed;
    std::uint64_t m_take_requested = 0;
    std::uint64_t m_take_asked = 0;
    std::uint64_t m_take_done = 0;
    bool m_take_ok = false;
    std::shared_ptr<std::vector<ServedTarget>> m_take_items;

    // The watcher thread's own.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> m_incoming;
    std::vector<zwlr_data_control_source_v1*> m_sources;  // not yet cancelled
    zwlr_data_control_source_v1* m_source = nullptr;      // the one that holds the selection
    std::shared_ptr<const std::vector<ServedTarget>> m_served;
    wl_callback* m_sync = nullptr;
    std::uint64_t m_sync_ticket = 0;
    std::vector<Outgoing> m_outgoing;
    // Where the opener's reading goes, fixed as it reads the targets.
    std::atomic<bool> m_session_from_x11{false};
    // Which Wayland changes are X11 copies' hand-overs; the watch, whose thread tells it, goes first.
    std::optional<HandOverJudge> m_judge;
    std::shared_ptr<X11SelectionWatch> m_x11;
    NamedThread m_thread;
};

}  // namespace

std::shared_ptr<ClipboardSystem> make_data_control_clipboard(WaylandClipboardOptions options) {
    auto connection = wayland::Connection::open();
    if (!connection || !(*connection)->offers(kManagerInterface)) return nullptr;
    auto system = std::make_shared<DataControlClipboard>(options, std::move(*connection));
    if (!system->start(false)) return nullptr;
    return system;
}

std::shared_ptr<ClipboardSystem> make_data_control_clipboard_with_x11(WaylandClipboardOptions options) {
    auto connection = wayland::Connection::open();
    if (!connection || !(*connection)->offers(kManagerInterface)) return nullptr;
    auto system = std::make_shared<DataControlClipboard>(options, std::move(*connection));
    // Without XWayland there are no X11 apps' copies to miss.
    const char* display = std::getenv("DISPLAY");
    if (!system->start(display && *display)) return nullptr;
    return system;
}


}  // namespace brimvale::platform
