#include "platform/linux/launch_environment.h"

#include <gio/gio.h>

#include <algorithm>

extern char** environ;

namespace brimvale::platform {

std::vector<std::string> LaunchEnvironment::entries() const {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        if (std::ranges::none_of(restored, [&](const auto& r) { return r.first == name; })) out.push_back(entry);
    }
    for (const auto& [name, value] : restored)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

void LaunchEnvironment::apply(GAppLaunchContext* context) const {
    for (const auto& [name, value] : restored) {
        if (value) g_app_launch_context_setenv(context, name.c_str(), value->c_str());
        else g_app_launch_context_unsetenv(context, name.c_str());
    }
}

}  // namespace brimvale::platform
