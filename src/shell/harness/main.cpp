// brimvale-harness: the whole program over loopback, for tests and machines without a display.
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/run.h"
#include "shell/harness/audio_ops.h"
#include "shell/harness/clipboard_ops.h"
#include "shell/harness/controls_ops.h"
#include "shell/harness/desktop_ops.h"
#include "shell/harness/dictation_ops.h"
#include "shell/harness/harness_host.h"
#include "shell/harness/launcher_ops.h"
#include "shell/harness/status_ops.h"
#include "shell/harness/window_ops.h"
#include "shell/harness/region_ops.h"

// Messages of up to 16 MiB (64 MiB on the control channel) are read, parsed and answered whole.
// Once such a buffer is freed, glibc raises its mmap threshold to that size, and the buffers that
// follow come from the heap and stay with the process after they are freed. A fixed threshold
// (glibc's own starting one) gives each large buffer its own mapping, returned when it is freed.
constexpr int kMmapThreshold = 128 * 1024;

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    std::vector<std::string> args(argv + 1, argv + argc);
    auto options = brimvale::shell::harness::parse_harness_args(args);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().c_str());
        return 2;
    }
    auto host = brimvale::shell::harness::HarnessHost::create(std::move(*options));
    if (!host) {
        std::fprintf(stderr, "%s\n", host.error().c_str());
        return 1;
    }
    // Each simulated area's control operations.
    brimvale::shell::harness::register_desktop_ops(**host);
    brimvale::shell::harness::register_audio_ops(**host);
    brimvale::shell::harness::register_clipboard_ops(**host, (*host)->sim().clipboard);
    brimvale::shell::harness::register_launcher_ops(**host);
    brimvale::shell::harness::register_dictation_ops(**host);
    brimvale::shell::harness::register_controls_ops(**host);
    brimvale::shell::harness::register_status_ops(**host);
    brimvale::shell::harness::register_window_ops(**host);
    brimvale::shell::harness::register_region_ops(**host);
    return brimvale::app::run(std::move(*host), std::move(args));
}
