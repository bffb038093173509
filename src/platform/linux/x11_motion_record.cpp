#include "platform/linux/x11_motion_record.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

// Last: Xlib defines short macro names.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

namespace brimvale::platform {

struct X11MotionRecord::Hearing {
    std::function<void()> on_motion;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool started = false;  // the server records
    bool ended = false;    // the thread has left the recording
};

namespace {

using namespace std::chrono_literals;

bool alive(const std::unique_ptr<X11Connection>& c) { return c && c->display() && !c->lost(); }

void on_record(XPointer closure, XRecordInterceptData* data) {
    auto* hearing = reinterpret_cast<X11MotionRecord::Hearing*>(closure);
    if (data->category == XRecordFromServer) {
        hearing->on_motion();
    } else if (data->category == XRecordStartOfData) {
        std::lock_guard lock(hearing->mutex);
        hearing->started = true;
        hearing->changed.notify_all();
    }
    XRecordFreeData(data);
}

}  // namespace

X11MotionRecord::X11MotionRecord(std::function<void()> on_motion)
    : m_control(X11Connection::open()), m_hearing(std::make_shared<Hearing>()) {
    m_hearing->on_motion = std::move(on_motion);
    if (!alive(m_control)) return;
    Display* control = m_control->display();
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control, &major, &minor)) return;
    XRecordRange* range = XRecordAllocRange();
    if (!range) return;
    range->device_events.first = MotionNotify;
    range->device_events.last = MotionNotify;
    XRecordClientSpec clients = XRecordAllClients;
    m_context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
    XFree(range);
    // The context must exist before the other connection asks for it.
    XSync(control, False);
    if (!m_context || m_control->lost()) return;
    try {
        // The recording holds its connection until it is disabled from the other one, or the server
        // goes; the thread opens and closes that connection itself.
        m_thread = NamedThread("x11-record", [context = m_context, hearing = m_hearing](std::stop_token) {
            if (auto data = X11Connection::open(); alive(data))
                XRecordEnableContext(data->display(), context, on_record, reinterpret_cast<XPointer>(hearing.get()));
            std::lock_guard lock(hearing->mutex);
            hearing->ended = true;
            hearing->changed.notify_all();
        });
    } catch (const std::system_error&) {
        return;
    }
    // A server slow to start recording is waited for briefly; the watch goes on without it meanwhile.
    std::unique_lock lock(m_hearing->mutex);
    m_hearing->changed.wait_for(lock, 1s, [&] { return m_hearing->started || m_hearing->ended; });
}

X11MotionRecord::~X11MotionRecord() {
    if (m_thread.joinable()) {
        // A disable that reaches the server before the recording started ends nothing: ask again
        // until the thread has left it. A lost server ends it as well.
        std::unique_lock lock(m_hearing->mutex);
        while (!m_hearing->ended) {
            lock.unlock();
            if (alive(m_control)) {
                XRecordDisableContext(m_control->display(), m_context);
                XSync(m_control->display(), False);
            }
            lock.lock();
            m_hearing->changed.wait_for(lock, 50ms, [&] { return m_hearing->ended; });
        }
        lock.unlock();
        m_thread.join();
    }
    if (m_context && alive(m_control)) {
        XRecordFreeContext(m_control->display(), m_context);
        XSync(m_control->display(), False);
    }
}

}  // namespace brimvale::platform
