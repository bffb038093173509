#pragma once
// The desktop's dark mode switch.
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/color_scheme.h"

namespace brimvale::controls {

inline constexpr const char* kThemeFailedText = "theme setting failed";

class ThemeControl {
public:
    explicit ThemeControl(std::shared_ptr<platform::ColorScheme> scheme) : m_scheme(std::move(scheme)) {}
    // Dark, light, or none when unknown.
    std::optional<bool> is_dark() const { return m_scheme->is_dark(); }
    Result<void, std::string> set_dark(bool dark) const;

private:
    std::shared_ptr<platform::ColorScheme> m_scheme;
};

}  // namespace brimvale::controls
