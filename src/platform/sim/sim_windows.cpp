#include "platform/sim/sim_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/sim/sim_display.h"

namespace brimvale::platform::sim {

namespace {

using nlohmann::json;

// Where Windows puts a minimized window's rectangle.
constexpr ScreenRect kMinimizedFrame{-32000, -32000, -31840, -31972};
constexpr std::uint64_t kOwnThread = 77;

std::string show_text(ShowCommand c) {
    switch (c) {
        case ShowCommand::restore: return "restore";
        case ShowCommand::minimize: return "minimize";
        case ShowCommand::maximize: return "maximize";
    }
    return "restore";
}

ScreenRect rect_of(const PixelRect& r) {
    return ScreenRect{r.x, r.y, static_cast<std::int32_t>(std::int64_t{r.x} + r.width),
                      static_cast<std::int32_t>(std::int64_t{r.y} + r.height)};
}

std::int64_t overlap(const ScreenRect& a, const ScreenRect& b) {
    const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
    const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

double distance(const ScreenRect& a, const ScreenRect& b) {
    const double dx = std::max({0.0, double(b.left) - a.right, double(a.left) - b.right});
    const double dy = std::max({0.0, double(b.top) - a.bottom, double(a.top) - b.bottom});
    return std::hypot(dx, dy);
}

}  // namespace

SimWindows::SimWindows(std::shared_ptr<SimDisplay> display) : m_display(std::move(display)) {}

std::vector<SimWindow> SimWindows::default_windows() {
    auto app = [](std::string title, std::string image, ScreenRect frame) {
        SimWindow w;
        w.title = std::move(title);
        w.image = std::move(image);
        w.frame = frame;
        return w;
    };
    std::vector<SimWindow> out;
    out.push_back(app("Budget - Google Sheets", R"(C:\Program Files\Google\Chrome\Application\chrome.exe)",
                      {120, 80, 1320, 880}));
    auto island = app("Brimvale", R"(C:\Program Files\Brimvale\brimvale.exe)", {760, 0, 1160, 60});
    island.own = true;
    out.push_back(island);
    out.push_back(app("Budget", R"(C:\Program Files\Microsoft Office\root\Office16\EXCEL.EXE)", {200, 150, 1400, 950}));
    out.push_back(app("notes.txt - Notepad", R"(C:\Windows\System32\notepad.exe)", {300, 200, 1100, 800}));
    auto tool = app("Colours", R"(C:\Program Files\Paint\paint.exe)", {50, 50, 250, 400});
    tool.tool = true;
    out.push_back(tool);
    auto dialog = app("Save As", R"(C:\Windows\System32\notepad.exe)", {400, 300, 1000, 700});
    dialog.owned = true;
    out.push_back(dialog);
    auto cloaked = app("Settings", R"(C:\Windows\ImmersiveControlPanel\SystemSettings.exe)", {0, 0, 800, 600});
    cloaked.cloaked = true;
    out.push_back(cloaked);
    out.push_back(app("  ", R"(C:\Windows\explorer.exe)", {0, 1040, 1920, 1080}));
    return out;
}

void SimWindows::prepare(SimWindow& w) {
    if (w.id == 0) w.id = m_next_id += 0x10;
    if (w.own) w.process = kOwnProcess;
    else if (w.process == 0) w.process = m_next_process++;
}

void SimWindows::set_windows(std::vector<SimWindow> windows) {
    std::lock_guard lock(m_mutex);
    m_windows.clear();
    m_foreground = 0;
    for (auto& w : windows) {
        prepare(w);
        m_windows.push_back(Entry{std::move(w), std::nullopt});
    }
    if (!m_windows.empty()) m_foreground = m_windows.front().window.id;
}

WindowHandle SimWindows::add_window(SimWindow window) {
    std::lock_guard lock(m_mutex);
    prepare(window);
    const auto id = window.id;
    std::erase_if(m_windows, [&](const Entry& e) { return e.window.id == id; });
    Entry e{std::move(window), std::nullopt};
    m_windows.insert(m_windows.begin(), std::move(e));
    m_foreground = id;
    return id;
}

void SimWindows::set_unreadable_monitors(std::set<std::string> names) {
    std::lock_guard lock(m_mutex);
    m_unreadable = std::move(names);
}

std::vector<SimWindow> SimWindows::windows() const {
    std::lock_guard lock(m_mutex);
    std::vector<SimWindow> out;
    for (const auto& e : m_windows) out.push_back(e.window);
    return out;
}

WindowHandle SimWindows::foreground() const {
    std::lock_guard lock(m_mutex);
    return m_foreground;
}

std::optional<ScreenRect> SimWindows::current_frame(WindowHandle id) const {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(id);
    if (!e) return std::nullopt;
    return frame_locked(*e);
}

json SimWindows::journal() const {
    std::lock_guard lock(m_mutex);
    return m_journal;
}

SimWindows::Entry* SimWindows::find(WindowHandle id) {
    for (auto& e : m_windows)
        if (e.window.id == id) return &e;
    return nullptr;
}

const SimWindows::Entry* SimWindows::find(WindowHandle id) const {
    for (const auto& e : m_windows)
        if (e.window.id == id) return &e;
    return nullptr;
}

void SimWindows::log(json entry) {
    // Bounded: a test reads a few dozen calls; an endless caller must not grow it without end.
    if (m_journal.size() < 100'000) m_journal.push_back(std::move(entry));
}

std::vector<std::optional<DisplayArea>> SimWindows::monitors_locked() const {
    std::vector<std::optional<DisplayArea>> out;
    const auto displays = m_display->monitors();
    for (std::size_t i = 0; i < displays.size(); ++i) {
        if (m_unreadable.contains(displays[i].name)) out.emplace_back(std::nullopt);
        else out.emplace_back(DisplayArea{i + 1, rect_of(displays[i].work_area)});
    }
    return out;
}

// As MonitorFromWindow with the nearest default: the monitor sharing most area, else the closest.
std::optional<MonitorHandle> SimWindows::nearest_monitor(const ScreenRect& frame) const {
    const auto displays = m_display->monitors();
    std::optional<MonitorHandle> best;
    std::int64_t best_area = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const auto bounds = rect_of(displays[i].bounds);
        const auto area = overlap(frame, bounds);
        if (area > best_area) {
            best_area = area;
            best = i + 1;
        }
    }
    if (best) return best;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const double d = distance(frame, rect_of(displays[i].bounds));
        if (d < best_distance) {
            best_distance = d;
            best = i + 1;
        }
    }
    return best;
}

// A window given as maximized is maximized on the monitor under its restored frame.
std::optional<MonitorHandle> SimWindows::zoom_monitor(const Entry& e) const {
    return e.zoomed_on ? e.zoomed_on : nearest_monitor(e.window.frame);
}

std::optional<ScreenRect> SimWindows::frame_locked(const Entry& e) const {
    if (e.window.minimized) return kMinimizedFrame;
    if (e.window.maximized) {
        const auto monitor = zoom_monitor(e);
        const auto displays = m_display->monitors();
        if (monitor && *monitor >= 1 && *monitor <= displays.size()) return rect_of(displays[*monitor - 1].work_area);
    }
    return e.window.frame;
}

std::vector<WindowHandle> SimWindows::top_level_windows() {
    std::lock_guard lock(m_mutex);
    std::vector<WindowHandle> out;
    for (const auto& e : m_windows) out.push_back(e.window.id);
    return out;
}

bool SimWindows::is_visible(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(window);
    return e && e->window.visible;
}

bool SimWindows::is_tool_window(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(window);
    return e && e->window.tool;
}

bool SimWindows::has_owner(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(window);
    return e && e->window.owned;
}

std::optional<bool> SimWindows::is_cloaked(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(window);
    return e ? e->window.cloaked : std::nullopt;
}

std::uint64_t SimWindows::process_of(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(window);
    return e ? e->window.process : 0;
}

std::uint64_t SimWindows::own_process() { return kOwnProcess; }

std::string SimWindows::title(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(window);
    return e ? e->window.title : std::string();
}

std::optional<std::string> SimWindows::process_image(std::uint64_t process) {
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_windows)
        if (e.window.process == process) return e.window.image;
    return std::nullopt;
}

std::vector<std::optional<DisplayArea>> SimWindows::monitors() {
    std::lock_guard lock(m_mutex);
    return monitors_locked();
}

std::optional<MonitorHandle> SimWindows::monitor_of(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(window);
    if (!e) return std::nullopt;
    return e->window.maximized ? zoom_monitor(*e) : nearest_monitor(e->window.frame);
}

bool SimWindows::is_minimized(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(window);
    return e && e->window.minimized;
}

bool SimWindows::is_maximized(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(window);
    return e && e->window.maximized;
}

void SimWindows::show(WindowHandle window, ShowCommand command) {
    std::lock_guard lock(m_mutex);
    log({{"call", "show"}, {"window", std::to_string(window)}, {"command", show_text(command)}});
    Entry* e = find(window);
    if (!e) return;
    auto& w = e->window;
    switch (command) {
        case ShowCommand::minimize:
            w.minimized = true;
            if (m_foreground == w.id) m_foreground = 0;
            break;
        case ShowCommand::maximize:
            w.minimized = false;
            if (!w.maximized) e->zoomed_on = nearest_monitor(w.frame);
            w.maximized = true;
            break;
        case ShowCommand::restore:
            // A minimized window comes back as it was, maximized or not; a maximized one is restored.
            if (w.minimized) {
                w.minimized = false;
            } else {
                w.maximized = false;
                e->zoomed_on.reset();
            }
            break;
    }
}

bool SimWindows::set_foreground(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    Entry* e = find(window);
    bool ok = false;
    if (e) {
        switch (e->window.focus) {
            case SimFocus::allowed: ok = true; break;
            case SimFocus::after_attach: ok = m_attached; break;
            case SimFocus::refused: ok = false; break;
        }
    }
    if (ok) m_foreground = window;
    log({{"call", "set_foreground"}, {"window", std::to_string(window)}, {"ok", ok}});
    return ok;
}

std::uint64_t SimWindows::foreground_thread() {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(m_foreground);
    // One input thread per process, numbered as the process.
    return e ? e->window.process : 0;
}

std::uint64_t SimWindows::current_thread() { return kOwnThread; }

bool SimWindows::attach_input(std::uint64_t from, std::uint64_t to, bool attach) {
    std::lock_guard lock(m_mutex);
    log({{"call", "attach_input"}, {"from", from}, {"to", to}, {"attach", attach}});
    m_attached = attach;
    return true;
}

void SimWindows::bring_to_top(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    log({{"call", "bring_to_top"}, {"window", std::to_string(window)}});
    auto it = std::ranges::find_if(m_windows, [&](const Entry& e) { return e.window.id == window; });
    if (it != m_windows.end()) std::rotate(m_windows.begin(), it, it + 1);
}

bool SimWindows::post_close(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    Entry* e = find(window);
    const bool ok = e && !e->window.close_refused;
    log({{"call", "post_close"}, {"window", std::to_string(window)}, {"ok", ok}});
    if (!ok || e->window.keeps_open) return ok;
    std::erase_if(m_windows, [&](const Entry& x) { return x.window.id == window; });
    if (m_foreground == window) m_foreground = 0;
    return true;
}

std::optional<ScreenRect> SimWindows::window_rect(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(window);
    if (!e || e->window.rect_unreadable) return std::nullopt;
    auto f = frame_locked(*e);
    const auto& b = e->window.border;
    return ScreenRect{f->left - b.left, f->top - b.top, f->right + b.right, f->bottom + b.bottom};
}

std::optional<ScreenRect> SimWindows::frame_bounds(WindowHandle window) {
    std::lock_guard lock(m_mutex);
    const Entry* e = find(window);
    if (!e || e->window.frame_unreadable) return std::nullopt;
    return frame_locked(*e);
}

bool SimWindows::set_window_pos(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                                std::int32_t height) {
    std::lock_guard lock(m_mutex);
    Entry* e = find(window);
    const bool ok = e && !e->window.move_refused;
    log({{"call", "set_window_pos"},
         {"window", std::to_string(window)},
         {"x", x},
         {"y", y},
         {"width", width},
         {"height", height},
         {"ok", ok}});
    if (!ok) return false;
    auto& w = e->window;
    const auto& b = w.border;
    const std::int64_t right = std::int64_t{x} + width, bottom = std::int64_t{y} + height;
    auto edge = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    w.frame = ScreenRect{edge(std::int64_t{x} + b.left), edge(std::int64_t{y} + b.top), edge(right - b.right),
                         edge(bottom - b.bottom)};
    if (w.maximized) e->zoomed_on = nearest_monitor(w.frame);
    return true;
}

// ---- JSON form ----

namespace {

template <class T>
Result<T, std::string> field(const json& v, const char* key, T fallback) {
    auto it = v.find(key);
    if (it == v.end()) return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return fail(std::string(key) + " must be true or false");
        return it->get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return fail(std::string(key) + " must be a text");
        return it->get<std::string>();
    } else {
        if (!it->is_number_integer()) return fail(std::string(key) + " must be a whole number");
        if (it->is_number_unsigned()) {
            const auto u = it->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return fail(std::string(key) + " is out of range");
            return static_cast<T>(u);
        }
        const auto s = it->get<std::int64_t>();
        if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (s > 0 && static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return fail(std::string(key) + " is out of range");
        return static_cast<T>(s);
    }
}

Result<ScreenRect, std::string> frame_field(const json& v, ScreenRect fallback) {
    auto it = v.find("frame");
    if (it == v.end()) return fallback;
    if (!it->is_object()) return fail(std::string("frame must be an object"));
    BRIMVALE_TRY(auto x, field<std::int32_t>(*it, "x", 0));
    BRIMVALE_TRY(auto y, field<std::int32_t>(*it, "y", 0));
    BRIMVALE_TRY(auto w, field<std::int32_t>(*it, "width", 800));
    BRIMVALE_TRY(auto h, field<std::int32_t>(*it, "height", 600));
    if (w < 0 || h < 0) return fail(std::string("frame width and height must not be negative"));
    if (std::int64_t{x} + w > INT32_MAX || std::int64_t{y} + h > INT32_MAX)
        return fail(std::string("frame must lie within the virtual screen"));
    return ScreenRect{x, y, x + w, y + h};
}

Result<ScreenRect, std::string> border_field(const json& v, ScreenRect fallback) {
    auto it = v.find("border");
    if (it == v.end()) return fallback;
    if (!it->is_object()) return fail(std::string("border must be an object"));
    ScreenRect b;
    BRIMVALE_TRY(b.left, field<std::int32_t>(*it, "left", 0));
    BRIMVALE_TRY(b.top, field<std::int32_t>(*it, "top", 0));
    BRIMVALE_TRY(b.right, field<std::int32_t>(*it, "right", 0));
    BRIMVALE_TRY(b.bottom, field<std::int32_t>(*it, "bottom", 0));
    for (auto m : {b.left, b.top, b.right, b.bottom})
        if (m < 0 || m > 1000) return fail(std::string("border widths must be between 0 and 1000"));
    return b;
}

}  // namespace

Result<SimWindow, std::string> sim_window_from_json(const json& v) {
    if (!v.is_object()) return fail(std::string("a window must be an object"));
    if (!v.contains("title") || !v["title"].is_string()) return fail(std::string("title must be a text"));
    SimWindow w;
    BRIMVALE_TRY(w.id, field<std::int64_t>(v, "id", 0));
    w.title = v["title"].get<std::string>();
    if (auto it = v.find("image"); it != v.end() && !it->is_null()) {
        if (!it->is_string()) return fail(std::string("image must be a path or null"));
        w.image = it->get<std::string>();
    } else if (it != v.end()) {
        w.image = std::nullopt;
    } else {
        w.image = R"(C:\Program Files\App\app.exe)";
    }
    BRIMVALE_TRY(w.process, field<std::uint64_t>(v, "process", 0));
    if (w.process == SimWindows::kOwnProcess) return fail(std::string("process 4000 is the program's own: use own"));
    BRIMVALE_TRY(w.own, field<bool>(v, "own", false));
    BRIMVALE_TRY(w.visible, field<bool>(v, "visible", true));
    BRIMVALE_TRY(w.tool, field<bool>(v, "tool", false));
    BRIMVALE_TRY(w.owned, field<bool>(v, "owned", false));
    if (auto it = v.find("cloaked"); it != v.end()) {
        if (it->is_null()) w.cloaked = std::nullopt;
        else if (it->is_boolean()) w.cloaked = it->get<bool>();
        else return fail(std::string("cloaked must be true, false or null"));
    }
    BRIMVALE_TRY(w.minimized, field<bool>(v, "minimized", false));
    BRIMVALE_TRY(w.maximized, field<bool>(v, "maximized", false));
    BRIMVALE_TRY(w.frame, frame_field(v, w.frame));
    BRIMVALE_TRY(w.border, border_field(v, w.border));
    BRIMVALE_TRY(auto focus, field<std::string>(v, "focus", "allowed"));
    if (focus == "allowed") w.focus = SimFocus::allowed;
    else if (focus == "after_attach") w.focus = SimFocus::after_attach;
    else if (focus == "refused") w.focus = SimFocus::refused;
    else return fail(std::string("focus must be one of allowed, after_attach, refused"));
    BRIMVALE_TRY(w.close_refused, field<bool>(v, "close_refused", false));
    BRIMVALE_TRY(w.keeps_open, field<bool>(v, "keeps_open", false));
    BRIMVALE_TRY(w.move_refused, field<bool>(v, "move_refused", false));
    BRIMVALE_TRY(w.frame_unreadable, field<bool>(v, "frame_unreadable", false));
    BRIMVALE_TRY(w.rect_unreadable, field<bool>(v, "rect_unreadable", false));
    return w;
}

Result<std::vector<SimWindow>, std::string> sim_windows_from_seed(const json& seed) {
    if (!seed.is_object() || !seed.contains("windows")) return SimWindows::default_windows();
    const auto& list = seed["windows"];
    if (!list.is_array() || list.size() > 10'000) return fail(std::string("--sim: windows must be a list of at most 10000"));
    std::vector<SimWindow> out;
    for (const auto& v : list) {
        auto w = sim_window_from_json(v);
        if (!w) return fail("--sim: windows: " + w.error());
        out.push_back(std::move(*w));
    }
    return out;
}

json sim_window_json(const SimWindow& w, const std::optional<ScreenRect>& current) {
    auto rect = [](const ScreenRect& r) {
        return json{{"x", r.left}, {"y", r.top}, {"width", std::int64_t{r.right} - r.left},
                            {"height", std::int64_t{r.bottom} - r.top}};
    };
    return json{{"id", std::to_string(w.id)},
                        {"title", w.title},
                        {"image", w.image ? json(*w.image) : json(nullptr)},
                        {"process", w.process},
                        {"minimized", w.minimized},
                        {"maximized", w.maximized},
                        {"frame", current ? rect(*current) : json(nullptr)},
                        {"restored_frame", rect(w.frame)}};
}

}  // namespace brimvale::platform::sim
