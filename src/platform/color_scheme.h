#pragma once
// The desktop's light/dark preference.
#include <memory>
#include <optional>

namespace brimvale::platform {

class ColorScheme {
public:
    virtual ~ColorScheme() = default;
    // True for dark, false for light; none when it cannot be read.
    virtual std::optional<bool> is_dark() = 0;
    // False when the setting could not be written.
    virtual bool set_dark(bool dark) = 0;
};

// The GNOME interface setting `color-scheme` through GSettings.
std::shared_ptr<ColorScheme> make_gsettings_color_scheme();

}  // namespace brimvale::platform
