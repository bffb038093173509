#pragma once
// The simulated desktop's other applications' windows, shaped as on Windows: handles in z-order,
// process images, visible frames inside invisible borders, minimized and maximized states, and
// the refusals a real desktop can give. The displays are the simulated desktop's monitors. Every
// call that changes a window is written to a journal that tests read back.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/window_system.h"

namespace brimvale::platform::sim {

class SimDisplay;

// How a window takes SetForegroundWindow: at once, only while the caller's input is attached to
// the foreground thread (the foreground lock), or never.
enum class SimFocus { allowed, after_attach, refused };

struct SimWindow {
    WindowHandle id = 0;
    std::string title;
    std::optional<std::string> image;  // the program's path; none: the process cannot be opened
    std::uint64_t process = 0;         // 0: a process of its own
    bool own = false;                  // belongs to the program itself (the island)
    bool visible = true;
    bool tool = false;
    bool owned = false;
    std::optional<bool> cloaked = false;  // none: the cloaking state cannot be read
    bool minimized = false;
    bool maximized = false;
    ScreenRect frame{100, 100, 900, 700};  // the restored visible frame
    ScreenRect border{7, 0, 7, 7};         // invisible border: left, top, right, bottom widths
    SimFocus focus = SimFocus::allowed;
    bool close_refused = false;  // the close message cannot be posted
    bool keeps_open = false;     // asks to save on close and stays open
    bool move_refused = false;
    bool frame_unreadable = false;
    bool rect_unreadable = false;
};

class SimWindows final : public WindowSystem {
public:
    static constexpr std::uint64_t kOwnProcess = 4000;

    explicit SimWindows(std::shared_ptr<SimDisplay> display);

    // A few apps' windows, the island and the kinds of window that are never listed.
    static std::vector<SimWindow> default_windows();

    // Replaces every window (topmost first); ids of 0 are given fresh ones.
    void set_windows(std::vector<SimWindow> windows);
    // Puts one window on top; answers its id.
    WindowHandle add_window(SimWindow window);
    // Monitors (by name) whose information cannot be read.
    void set_unreadable_monitors(std::set<std::string> names);
    std::vector<SimWindow> windows() const;
    WindowHandle foreground() const;
    // The window's visible frame as it is now (maximized: its display's work area).
    std::optional<ScreenRect> current_frame(WindowHandle id) const;
    nlohmann::json journal() const;

    std::vector<WindowHandle> top_level_windows() override;
    bool is_visible(WindowHandle window) override;
    bool is_tool_window(WindowHandle window) override;
    bool has_owner(WindowHandle window) override;
    std::optional<bool> is_cloaked(WindowHandle window) override;
    std::uint64_t process_of(WindowHandle window) override;
    std::uint64_t own_process() override;
    std::string title(WindowHandle window) override;
    std::optional<std::string> process_image(std::uint64_t process) override;
    std::optional<std::string> app_id(WindowHandle) override { return std::nullopt; }
    std::vector<std::optional<DisplayArea>> monitors() override;
    std::optional<MonitorHandle> monitor_of(WindowHandle window) override;
    bool is_minimized(WindowHandle window) override;
    bool is_maximized(WindowHandle window) override;
    void show(WindowHandle window, ShowCommand command) override;
    bool set_foreground(WindowHandle window) override;
    WindowHandle foreground_window() override { return foreground(); }
    std::uint64_t foreground_thread() override;
    std::uint64_t current_thread() override;
    bool attach_input(std::uint64_t from, std::uint64_t to, bool attach) override;
    void bring_to_top(WindowHandle window) override;
    bool post_close(WindowHandle window) override;
    std::optional<ScreenRect> window_rect(WindowHandle window) override;
    std::optional<ScreenRect> frame_bounds(WindowHandle window) override;
    bool set_window_pos(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t height) override;

private:
    struct Entry {
        SimWindow window;
        std::optional<MonitorHandle> zoomed_on;  // the monitor it is maximized on
    };
    Entry* find(WindowHandle id);
    const Entry* find(WindowHandle id) const;
    std::vector<std::optional<DisplayArea>> monitors_locked() const;
    std::optional<MonitorHandle> nearest_monitor(const ScreenRect& frame) const;
    std::optional<ScreenRect> frame_locked(const Entry& e) const;
    std::optional<MonitorHandle> zoom_monitor(const Entry& e) const;
    void prepare(SimWindow& window);
    void log(nlohmann::json entry);

    std::shared_ptr<SimDisplay> m_display;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_windows;  // topmost first
    std::set<std::string> m_unreadable;
    WindowHandle m_foreground = 0;
    WindowHandle m_next_id = 0x10010;
    std::uint64_t m_next_process = 5000;
    bool m_attached = false;
    nlohmann::json m_journal = nlohmann::json::array();
};

// A window as the harness and the --sim file give it: {"id", "title", "image", "process", "own",
// "visible", "tool", "owned", "cloaked", "minimized", "maximized", "frame" {x,y,width,height},
// "border" {left,top,right,bottom}, "focus", "close_refused", "keeps_open", "move_refused",
// "frame_unreadable", "rect_unreadable"}; only "title" is required.
Result<SimWindow, std::string> sim_window_from_json(const nlohmann::json& value);
// The --sim file's "windows" list (topmost first), or the default windows when it has none.
Result<std::vector<SimWindow>, std::string> sim_windows_from_seed(const nlohmann::json& seed);
nlohmann::json sim_window_json(const SimWindow& window, const std::optional<ScreenRect>& current);

}  // namespace brimvale::platform::sim
