#include "shell/gtk/window_cut.h"

#include <algorithm>

namespace brimvale::shell::gtk {

namespace {

bool inside(const CutRect& outer, const CutRect& inner) {
    return inner.empty() || (inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
                             inner.y + inner.height <= outer.y + outer.height);
}

CutRect unite(const CutRect& a, const CutRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

CutRect clamp_to(const CutRect& r, int width, int height) {
    const int left = std::clamp(r.x, 0, width), top = std::clamp(r.y, 0, height);
    const int right = std::clamp(r.x + r.width, 0, width), bottom = std::clamp(r.y + r.height, 0, height);
    return {left, top, right - left, bottom - top};
}

// `size` long, centred on [start, start + length) and moved back inside [0, limit).
int centred_start(int start, int length, int size, int limit) {
    const int centred = start + length / 2 - size / 2;
    return std::clamp(centred, 0, std::max(0, limit - size));
}

}  // namespace

std::optional<CutRect> WindowCut::resize_box(int width, int height) {
    if (width == m_box_width && height == m_box_height) return std::nullopt;
    m_box_width = width;
    m_box_height = height;
    return take(whole());
}

WindowCut::Update WindowCut::update(const CutRect& shown, bool expanded) {
    const bool opening = expanded && !m_expanded;
    const bool changed = shown != m_shown || expanded != m_expanded;
    m_shown = shown;
    m_expanded = expanded;
    // The panel grows out of the pill frame by frame: the window takes the whole box for it.
    if (opening) return {take(whole()), changed};
    if (shown.empty()) return {std::nullopt, changed};
    const CutRect padded = pad(shown);
    if (inside(m_cut, padded)) return {std::nullopt, changed};
    // The collapsed pill growing on hover takes the room of the largest hover pill around it at
    // once, not a resize at each frame; what grows past that room takes the whole box.
    if (!expanded)
        if (const CutRect room = hover_room(m_cut); inside(room, padded)) return {take(room), changed};
    return {take(whole()), changed};
}

std::optional<CutRect> WindowCut::settle() { return take(fit()); }

CutRect WindowCut::pad(const CutRect& shown) const {
    return clamp_to({shown.x - kMargin, shown.y - kMargin, shown.width + 2 * kMargin, shown.height + 2 * kMargin},
                    m_box_width, m_box_height);
}

// Around `cut`, on the side away from the screen edge it is docked to (the box's own edge there).
CutRect WindowCut::hover_room(const CutRect& cut) const {
    const int width = std::min(kHoverWidth, m_box_width), height = std::min(kHoverHeight, m_box_height);
    return unite(cut, {centred_start(cut.x, cut.width, width, m_box_width),
                       centred_start(cut.y, cut.height, height, m_box_height), width, height});
}

// What is shown and nothing more: beside it every click reaches the window beneath, and the pointer
// coming onto the pill is what grows it.
CutRect WindowCut::fit() const {
    if (m_shown.empty()) return m_cut;
    const CutRect out = pad(m_shown);
    return out.empty() ? m_cut : out;
}

std::optional<CutRect> WindowCut::take(const CutRect& cut) {
    if (cut == m_cut) return std::nullopt;
    m_cut = cut;
    return cut;
}

}  // namespace brimvale::shell::gtk
