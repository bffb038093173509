#pragma once
// The environment the apps the program starts get. The program sets a few variables for its own
// toolkit before any thread runs (GDK_BACKEND: the backend GTK and WebKit's processes are to use)
// and never again; what the user had is put back for the apps alone, in their own environment.
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace brimvale::platform {

struct LaunchEnvironment {
    // Each name with the user's value, or nothing where the user had it unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> restored;

    // The process's environment as an app gets it, as "NAME=value" entries.
    std::vector<std::string> entries() const;
    // The same for a launch through GIO.
    void apply(GAppLaunchContext* context) const;
};

}  // namespace brimvale::platform
