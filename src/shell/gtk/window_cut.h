#pragma once
// The part of the page's box that the island's window covers where the compositor sends every
// click inside an X window to it, input shape or not (mutter, weston): what the island shows and
// nothing more, so that the clicks beside it, the collapsed pill's included, reach the windows
// beneath. The window is sized for the island's state, not for each frame of its animations: it
// takes the whole box at once when the panel opens or what is shown grows out of it (the room of
// the largest hover pill for the collapsed pill growing under the pointer), and fits what it shows
// again once that has stopped changing.
#include <optional>

namespace brimvale::shell::gtk {

// Logical pixels from the top left of the page's box.
struct CutRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const CutRect&, const CutRect&) = default;
};

class WindowCut {
public:
    // Around what the island shows, so its edges' blending is never cut off.
    static constexpr int kMargin = 4;
    // The largest collapsed pill on hover, with its fillets: taken at once as the pill grows under
    // the pointer, until it settles.
    static constexpr int kHoverWidth = 300;
    static constexpr int kHoverHeight = 100;

    WindowCut(int box_width, int box_height) : m_box_width(box_width), m_box_height(box_height) {
        m_cut = whole();
    }

    // The box itself changed size: the window takes all of it until it fits again.
    std::optional<CutRect> resize_box(int width, int height);
    // What the island shows now (empty for nothing yet) and whether its panel is open: the cut to
    // take at once, if it changes, and whether either was new (the wait for a settle starts again).
    struct Update {
        std::optional<CutRect> cut;
        bool changed = false;
    };
    Update update(const CutRect& shown, bool expanded);
    // Once what is shown has stayed the same for a while: the cut that fits it, if it changes.
    std::optional<CutRect> settle();
    // A settle would change the cut.
    bool unsettled() const { return fit() != m_cut; }
    const CutRect& now() const { return m_cut; }
    int box_width() const { return m_box_width; }
    int box_height() const { return m_box_height; }

private:
    CutRect whole() const { return {0, 0, m_box_width, m_box_height}; }
    CutRect fit() const;
    CutRect pad(const CutRect& shown) const;
    CutRect hover_room(const CutRect& cut) const;
    std::optional<CutRect> take(const CutRect& cut);

    int m_box_width;
    int m_box_height;
    CutRect m_shown;
    bool m_expanded = false;
    CutRect m_cut;
};

}  // namespace brimvale::shell::gtk
