#pragma once
// Every pointer motion the X server makes, heard through its RECORD extension. A program that warps
// the pointer (xdotool, keyboard pointer tools, window managers that move it to a window) moves it
// with no device event, so no raw event tells of it; the motion event the warp makes is recorded all
// the same. Only motion is asked for, never keys.
#include <functional>
#include <memory>

#include "base/thread.h"
#include "platform/linux/x11_connection.h"

namespace brimvale::platform {

class X11MotionRecord {
public:
    // Opens $DISPLAY to ask for the recording; an "x11-record" thread hears it on a connection of
    // its own and calls `on_motion` at each motion. Nothing is heard where the server has no RECORD.
    explicit X11MotionRecord(std::function<void()> on_motion);
    // Ends the recording and joins the thread.
    ~X11MotionRecord();
    X11MotionRecord(const X11MotionRecord&) = delete;
    X11MotionRecord& operator=(const X11MotionRecord&) = delete;

    struct Hearing;  // what the hearing thread shares with its replies

private:
    std::unique_ptr<X11Connection> m_control;
    std::shared_ptr<Hearing> m_hearing;
    unsigned long m_context = 0;
    NamedThread m_thread;
};

}  // namespace brimvale::platform
