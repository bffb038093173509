#include "platform/linux/selection_clipboard.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/big_buffer.h"
#include "base/hash.h"
#include "base/imaging/imaging.h"
#include "platform/linux/x11_clipboard_formats.h"

namespace brimvale::platform {

namespace {

constexpr std::string_view kPngFormatName = "PNG";
constexpr std::string_view kExcludeFormatName = "ExcludeClipboardContentFromMonitorProcessing";
// What Windows' clipboard viewers leave alone: a change that is no new copy.
constexpr std::string_view kViewerIgnoreFormatName = "Clipboard Viewer Ignore";
// A bridge (mutter keeping one type of the copy of an owner that quit) offers the selection it
// held again at once.
constexpr auto kBridgeOffersAgainWithin = std::chrono::seconds(2);

constexpr std::string_view kUtf8String = "UTF8_STRING";
constexpr std::string_view kTextPlainUtf8 = "text/plain;charset=utf-8";
constexpr std::string_view kText = "TEXT";
constexpr std::string_view kString = "STRING";
constexpr std::string_view kImagePng = "image/png";
constexpr std::string_view kImageJpeg = "image/jpeg";
constexpr std::string_view kUriList = "text/uri-list";
constexpr std::string_view kGnomeFiles = "x-special/gnome-copied-files";

constexpr std::size_t kSmallTargetCap = 1024;

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

const std::vector<std::string_view>& known_selection_targets() {
    static const std::vector<std::string_view> kTargets{kUtf8String, kTextPlainUtf8, kText,        kString,
                                                        kImagePng,   kImageJpeg,     kUriList,     kGnomeFiles,
                                                        kOperationTarget, kPasswordHintTarget};
    return kTargets;
}

SelectionClipboard::SelectionClipboard(std::size_t max_transfer_bytes, std::shared_ptr<const MonotonicClock> clock)
    : m_max_transfer_bytes(max_transfer_bytes), m_clock(std::move(clock)) {
    m_png = register_format(kPngFormatName);
    m_marker = register_format(kOperationTarget);
    m_exclude = register_format(kExcludeFormatName);
    m_viewer_ignore = register_format(kViewerIgnoreFormatName);
}

ClipFormat SelectionClipboard::register_format(std::string_view name) {
    std::lock_guard lock(m_mutex);
    if (name.empty()) return 0;
    const std::string key = lower_ascii(name);
    if (auto it = m_names.find(key); it != m_names.end()) return it->second;
    const ClipFormat id = m_next_format++;
    m_names.emplace(key, id);
    return id;
}

bool SelectionClipboard::open(WindowId) {
    bool own = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_open) return false;
        m_open = true;
        m_opener = std::this_thread::get_id();
        own = m_owned;
        m_shown_sequence = m_sequence;
        m_shown_owner = m_told_owner;
    }
    std::lock_guard session(m_session_mutex);
    m_session = Session{};
    m_pending.clear();
    m_dirty = false;
    if (own) {
        std::lock_guard lock(m_mutex);
        m_session.own = true;
        m_session.blocks = m_own_blocks;
    } else {
        read_offer();
    }
    return true;
}

bool SelectionClipboard::close() {
    std::map<ClipFormat, Bytes> written;
    bool dirty = false;
    std::map<ClipFormat, std::string> read;  // the digests of another client's copy read here
    {
        std::lock_guard session(m_session_mutex);
        dirty = m_dirty;
        if (!m_dirty && !m_session.own && !m_session.offered.contains(m_exclude)) {
            for (const auto& [format, block] : m_session.blocks) read.emplace(format, sha256_hex(block));
        }
        written = std::move(m_pending);
        m_pending.clear();
        m_dirty = false;
        m_session = Session{};
    }
    bool taken = false;
    if (dirty) {
        auto served = served_from(written);
        taken = served && own_selection(std::move(*served));
    }
    std::lock_guard lock(m_mutex);
    if (!m_open) return false;
    m_open = false;
    if (taken) {
        m_copy_current = false;
        m_copy_read.clear();
    }
    // The program owns what it wrote unless another client took the selection while it was made
    // the owner: that change was told, and its update reads the copy there.
    if (taken && m_sequence == m_shown_sequence) {
        m_owned = true;
        m_own_blocks = std::move(written);
        post_updates_locked();
    } else if (!read.empty()) {
        // A change told while it was read has left it already.
        note_copy_read(std::move(read), m_sequence != m_shown_sequence);
    }
    // Written blocks that could not be served are a failed write, not a closed clipboard.
    return !dirty || taken;
}

bool SelectionClipboard::empty() {
    if (!is_open()) return false;
    std::lock_guard session(m_session_mutex);
    m_pending.clear();
    m_dirty = true;
    m_session = Session{};
    m_session.own = true;
    bump_sequence();
    return true;
}

bool SelectionClipboard::is_format_available(ClipFormat format) const {
    std::lock_guard session(m_session_mutex);
    if (m_session.own || m_dirty) return m_session.blocks.contains(format) || m_pending.contains(format);
    return m_session.offered.contains(format);
}

std::optional<std::size_t> SelectionClipboard::data_size(ClipFormat format) {
    if (!is_open()) return std::nullopt;
    std::lock_guard session(m_session_mutex);
    const Bytes* block = block_of(format);
    if (!block) return std::nullopt;
    return block->size();
}

std::optional<std::vector<std::uint8_t>> SelectionClipboard::lock_data(ClipFormat format) {
    if (!is_open()) return std::nullopt;
    std::lock_guard session(m_session_mutex);
    const Bytes* block = block_of(format);
    if (!block) return std::nullopt;
    return big_copy(*block);
}

bool SelectionClipboard::set_data(ClipFormat format, std::span<const std::uint8_t> bytes) {
    if (!is_open() || format == 0) return false;
    std::lock_guard session(m_session_mutex);
    if (!m_dirty) {
        // Windows lets only the clipboard's owner place data: the write starts from empty.
        m_pending.clear();
        m_dirty = true;
        m_session = Session{};
        m_session.own = true;
    }
    m_pending[format] = Bytes(bytes.begin(), bytes.end());
    bump_sequence();
    return true;
}

std::uint32_t SelectionClipboard::sequence_number() const {
    std::lock_guard lock(m_mutex);
    // To the opener, a change while the clipboard is open is not what the opening shows: the
    // update it posted reads it. Any other thread (the listener while a write is under way) sees
    // the change, and reads it once the clipboard is free.
    return m_open && m_opener == std::this_thread::get_id() ? m_shown_sequence : m_sequence;
}

WindowId SelectionClipboard::create_message_window(std::string_view class_name) { return m_windows.create(class_name); }
bool SelectionClipboard::add_format_listener(WindowId window) { return m_windows.add_listener(window); }
bool SelectionClipboard::remove_format_listener(WindowId window) { return m_windows.remove_listener(window); }
bool SelectionClipboard::destroy_window(WindowId window) { return m_windows.destroy(window); }
WindowMessage SelectionClipboard::get_message(WindowId window) { return m_windows.get_message(window); }
bool SelectionClipboard::post_close(WindowId window) { return m_windows.post_close(window); }

void SelectionClipboard::sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SelectionClipboard::selection_taken_elsewhere(std::uint64_t owner) {
    std::lock_guard lock(m_mutex);
    m_told_owner = owner;
    m_owned = false;
    m_own_blocks.clear();
    if (m_secret_current) m_secret_left = m_clock->now();
    m_secret_current = false;
    if (m_copy_current) m_copy_left = m_clock->now();
    m_copy_current = false;
    ++m_sequence;
    post_updates_locked();
}

void SelectionClipboard::selection_lost() {
    std::lock_guard lock(m_mutex);
    const bool owned = m_owned;
    m_owned = false;
    m_own_blocks.clear();
    m_told_owner = 0;
    m_copy_current = false;
    ++m_sequence;
    if (owned) post_updates_locked();
}

std::uint64_t SelectionClipboard::owner_told() const {
    std::lock_guard lock(m_mutex);
    return m_shown_owner;
}

bool SelectionClipboard::is_open() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

void SelectionClipboard::bump_sequence() {
    std::lock_guard lock(m_mutex);
    // The opening shows what it writes.
    m_shown_sequence = ++m_sequence;
}

void SelectionClipboard::post_updates_locked() { (void)m_windows.post_updates(); }

// ---- reading another client's selection (the opener's thread) ----

bool SelectionClipboard::offers(std::string_view target) const {
    return std::find(m_session.targets.begin(), m_session.targets.end(), target) != m_session.targets.end();
}

void SelectionClipboard::read_offer() {
    m_session.targets = read_targets();
    if (offers(kUtf8String) || offers(kTextPlainUtf8) || offers(kString)) m_session.offered.insert(kFormatUnicodeText);
    if (offers(kUriList) || offers(kGnomeFiles)) m_session.offered.insert(kFormatHdrop);
    if (offers(kImagePng) || offers(kImageJpeg)) m_session.offered.insert(m_png);
    if (offers(kOperationTarget)) m_session.offered.insert(m_marker);
    if (offers(kPasswordHintTarget)) {
        // A secret is kept out of every history, as the exclusion format keeps it out on Windows.
        // A hint whose value cannot be read, or reads empty (an owner that quits while it is
        // read, a bridge that has lost it), is taken for one: what it would have said is not known.
        const auto hint = read_target(kPasswordHintTarget, kSmallTargetCap);
        std::string value = hint ? as_text(*hint) : std::string();
        while (!value.empty() && (value.back() == '\0' || value.back() == '\n')) value.pop_back();
        if (value.empty() || value == "secret") m_session.offered.insert(m_exclude);
    }
    // Known by its owner, its shape and its time: the bridge's offer of the one type it kept, just
    // after a secret left, is that secret again (and so when it is read again, or offered again),
    // also when another copy came between (mutter puts back the copy of an owner that quit in its
    // own time, on a busy machine after the next copy). An offer of several types is a new copy, an
    // app's passed on by the bridge.
    const bool secret = m_session.offered.contains(m_exclude);
    const bool kept_by_bridge =
        !secret && !m_session.targets.empty() && offer_source() == OfferSource::bridge_one_type;
    std::map<ClipFormat, std::string> copy_left;
    bool after_secret = false;
    {
        std::lock_guard lock(m_mutex);
        after_secret = kept_by_bridge && within_bridge_time(m_secret_left);
        if (secret) m_secret_current = true;
        if (kept_by_bridge && within_bridge_time(m_copy_left)) copy_left = m_copy_read;
    }
    // Its offer just after a copy that was read left the selection (its owner quit) is that copy
    // again when it holds the same content: no new copy, and viewers leave it alone. The content
    // is read for that now, as the listener would read it; one that holds another is a copy of
    // its own, or the secret put back.
    if (!copy_left.empty() && holds_copy(copy_left)) {
        m_session.offered.insert(m_viewer_ignore);
        return;
    }
    if (after_secret) {
        m_session.offered.insert(m_exclude);
        std::lock_guard lock(m_mutex);
        m_secret_current = true;
    }
}

// Under the facility's lock.
bool SelectionClipboard::within_bridge_time(const std::optional<MonoTime>& since) const {
    return since && m_clock->now() - *since < kBridgeOffersAgainWithin;
}

// The offer read now has every block of the copy these digests were taken of, the same.
bool SelectionClipboard::holds_copy(const std::map<ClipFormat, std::string>& fingerprints) {
    for (const auto& [format, digest] : fingerprints) {
        const Bytes* block = block_of(format);
        if (!block || sha256_hex(*block) != digest) return false;
    }
    return true;
}

// Under the facility's lock: another client's copy was read, and is the selection's still,
// unless a change was told while it was read.
void SelectionClipboard::note_copy_read(std::map<ClipFormat, std::string> fingerprints, bool left_since) {
    m_copy_read = std::move(fingerprints);
    m_copy_current = !left_since;
    if (left_since) m_copy_left = m_clock->now();
}

// The block of a format in this session, read from the owner on first use.
const SelectionClipboard::Bytes* SelectionClipboard::block_of(ClipFormat format) {
    if (auto it = m_session.blocks.find(format); it != m_session.blocks.end()) return &it->second;
    if (m_dirty) {
        auto pending = m_pending.find(format);
        return pending == m_pending.end() ? nullptr : &pending->second;
    }
    if (m_session.own || !m_session.offered.contains(format) || m_session.failed.contains(format)) return nullptr;
    std::optional<Bytes> block = fetch(format);
    if (!block) {
        m_session.failed.insert(format);
        return nullptr;
    }
    return &m_session.blocks.emplace(format, std::move(*block)).first->second;
}

std::optional<SelectionClipboard::Bytes> SelectionClipboard::fetch(ClipFormat format) {
    const std::size_t cap = m_max_transfer_bytes;
    if (format == kFormatUnicodeText) {
        for (std::string_view target : {kUtf8String, kTextPlainUtf8}) {
            if (!offers(target)) continue;
            if (auto data = read_target(target, cap)) return x11::utf16_block_from_utf8(as_text(*data));
        }
        if (offers(kString)) {
            if (auto data = read_target(kString, cap)) return x11::utf16_block_from_latin1(as_text(*data));
        }
        return std::nullopt;
    }
    if (format == kFormatHdrop) {
        for (std::string_view target : {kUriList, kGnomeFiles}) {
            if (!offers(target)) continue;
            auto data = read_target(target, cap);
            if (!data) continue;
            auto paths = x11::local_paths_from_uri_list(as_text(*data));
            if (!paths.empty()) return x11::drop_files_block_from_paths(paths);
        }
        return std::nullopt;
    }
    if (format == m_png) {
        if (offers(kImagePng)) return read_target(kImagePng, cap);
        if (!offers(kImageJpeg)) return std::nullopt;
        auto data = read_target(kImageJpeg, cap);
        if (!data) return std::nullopt;
        auto image = imaging::decode(*data);
        if (!image) return std::nullopt;
        auto png = imaging::encode_png(*image);
        if (!png) return std::nullopt;
        return std::move(*png);
    }
    if (format == m_marker) return read_target(kOperationTarget, kSmallTargetCap);
    if (format == m_exclude || format == m_viewer_ignore) return Bytes{};
    return std::nullopt;
}

// ---- owning the selection ----

std::optional<std::vector<ServedTarget>> SelectionClipboard::served_from(
    const std::map<ClipFormat, Bytes>& written) const {
    std::vector<ServedTarget> served;
    auto share = [](Bytes bytes) { return std::make_shared<const Bytes>(std::move(bytes)); };
    auto text_of = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    if (auto text = written.find(kFormatUnicodeText); text != written.end()) {
        const std::string value = x11::utf8_from_utf16_block(text->second);
        auto utf8 = share(text_of(value));
        served.push_back({std::string(kUtf8String), std::string(kUtf8String), utf8});
        served.push_back({std::string(kTextPlainUtf8), std::string(kTextPlainUtf8), utf8});
        served.push_back({std::string(kText), std::string(kUtf8String), utf8});
        served.push_back({std::string(kString), std::string(kString), share(text_of(x11::latin1_from_utf8(value)))});
    }
    if (auto png = written.find(m_png); png != written.end())
        served.push_back({std::string(kImagePng), std::string(kImagePng), share(png->second)});
    if (auto files = written.find(kFormatHdrop); files != written.end()) {
        const auto paths = x11::paths_from_drop_files_block(files->second);
        if (!paths.empty()) {
            served.push_back(
                {std::string(kUriList), std::string(kUriList), share(text_of(x11::uri_list_from_paths(paths)))});
            served.push_back({std::string(kGnomeFiles), std::string(kGnomeFiles),
                              share(text_of(x11::gnome_copied_files_from_paths(paths)))});
        }
    }
    if (auto marker = written.find(m_marker); marker != written.end())
        served.push_back({std::string(kOperationTarget), std::string(kOperationTarget), share(marker->second)});
    for (const auto& item : served) {
        if (item.bytes->size() > m_max_transfer_bytes) return std::nullopt;
    }
    return served;
}

}  // namespace brimvale::platform
