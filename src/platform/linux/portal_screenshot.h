#pragma once
// A picture of the whole desktop from the desktop portal: org.freedesktop.portal.Screenshot,
// asked without a dialog, answered through its Request object's Response signal with a file URI
// of a PNG.
#include <chrono>
#include <functional>

#include "base/imaging/imaging.h"
#include "base/result.h"
#include "platform/linux/portal_client.h"
#include "platform/screen_capture.h"

namespace brimvale::platform::portal {

inline constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";

// On the session bus (DBUS_SESSION_BUS_ADDRESS), on a connection and a main context of this
// call's own. Unavailable without a portal; timed_out when `should_stop` says so or `limit`
// passes before the answer; failed for a refusal or an answer that is not a readable PNG file.
// The caller wipes the pixels.
Result<imaging::RgbaImage, ScreenFailure> take_screenshot(const std::function<bool()>& should_stop,
                                                          std::chrono::milliseconds limit);

// Whether a portal owning its name answers on the session bus (bounded by a short timeout).
bool screenshot_portal_present();

}  // namespace brimvale::platform::portal
