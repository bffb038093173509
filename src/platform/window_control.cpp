#include "platform/window_control.h"

#include <array>
#include <utility>

namespace brimvale::platform {

std::optional<WindowActionKind> parse_window_action(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, WindowActionKind>, 8> kNames{{
        {"focus", WindowActionKind::focus},
        {"minimize", WindowActionKind::minimize},
        {"maximize", WindowActionKind::maximize},
        {"restore", WindowActionKind::restore},
        {"close", WindowActionKind::close},
        {"snap_left", WindowActionKind::snap_left},
        {"snap_right", WindowActionKind::snap_right},
        {"other_display", WindowActionKind::other_display},
    }};
    for (const auto& [text, kind] : kNames)
        if (text == name) return kind;
    return std::nullopt;
}

}  // namespace brimvale::platform
