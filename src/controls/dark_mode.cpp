#include "controls/dark_mode.h"

namespace brimvale::controls {

Result<void, std::string> ThemeControl::set_dark(bool dark) const {
    if (!m_scheme->set_dark(dark)) return fail(std::string(kThemeFailedText));
    return {};
}

}  // namespace brimvale::controls
