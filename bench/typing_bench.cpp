// Dictation typing into a busy app: a 500-character text, 40 of its characters ones the layout
// lacks, typed into the GTK entry whose key handler takes 10 ms a key, from the first key to the
// whole text in the entry. Beside it, `xdotool type` of the same text into the same entry in the
// same run (a reference only: xdotool is a test tool, not a part of the program).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/text.h"
#include "platform/linux/x11_keys.h"
#include "platform/synthetic_input.h"
#include "report.h"
#include "support/private_display.h"
#include "support/process.h"
#include "support/slow_entry.h"
#include "voice/keyboard_typer.h"

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    bool exact = false;
};

// From the first key until the entry holds the text; one that never does is timed to the end of
// its typing.
template <typename Type>
Run timed(brimvale::testing::SlowEntry& entry, const std::string& text, std::chrono::milliseconds limit, Type type) {
    entry.clear();
    const auto start = Clock::now();
    type();
    const auto typed = Clock::now();
    const bool exact = entry.read(text, limit) == text;
    return {std::chrono::duration<double>((exact ? Clock::now() : typed) - start).count(), exact};
}

}  // namespace

int main() {
    brimvale::testing::PrivateDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "typing bench: Xvfb did not start\n");
        return 1;
    }
    brimvale::testing::SlowEntry entry(BRIMVALE_SLOW_ENTRY_PATH);
    Display* desk = XOpenDisplay(nullptr);
    if (!entry.ok() || !desk) {
        std::fprintf(stderr, "typing bench: the GTK entry did not start\n");
        return 1;
    }
    XSetInputFocus(desk, static_cast<Window>(entry.id()), RevertToParent, CurrentTime);
    XSync(desk, False);

    const std::string text = brimvale::testing::text_with_missing_characters();
    const double chars = static_cast<double>(brimvale::scalar_count(text));
    brimvale::voice::KeyboardTyper typer(brimvale::platform::make_x11_synthetic_input(),
                                         brimvale::platform::make_x11_keys().state);
    const Run ours = timed(entry, text, 120s, [&] { (void)typer.type_text_unicode(text); });
    const Run xdotool = timed(entry, text, 15s, [&] {
        brimvale::testing::ChildProcess run({"/usr/bin/xdotool", "type", "--", text});
        (void)run.wait(120s);
    });
    XCloseDisplay(desk);

    std::printf("typing %.0f characters into a GTK entry taking 10 ms a key: ours %.1f characters/s (%s), "
                "xdotool type %.1f characters/s (%s)\n",
                chars, chars / ours.seconds, ours.exact ? "exact" : "NOT exact", chars / xdotool.seconds,
                xdotool.exact ? "exact" : "not exact");
    // xdotool re-binds its key codes without waiting for the window to read them, so in this entry
    // it is faster and garbles the text; the ratio only watches that ours stays within reach.
    brimvale::bench::report_ratio("typing 500 characters, 40 the layout lacks, into a slow GTK entry", ours.seconds,
                                  "xdotool type of the same text", xdotool.seconds, 3.0);
    return ours.exact ? 0 : 1;
}
