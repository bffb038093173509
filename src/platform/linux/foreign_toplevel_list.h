#pragma once
// The compositor's foreign-toplevel list as one of its clients reads it: the manager bound, each
// toplevel's events handed on with its states read, and the handles of closed toplevels let go.
// Every call comes on the thread that dispatches the connection.
#include <string>

struct wl_output;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;

namespace brimvale::platform {

namespace wayland {
class Connection;
}

// A toplevel's states, as of one `state` event.
struct ToplevelStates {
    bool maximized = false;
    bool minimized = false;
    bool activated = false;
};

class ToplevelListener {
public:
    // A toplevel announced; false to let go of it at once (a list that is full).
    virtual bool toplevel_added(zwlr_foreign_toplevel_handle_v1* toplevel) = 0;
    // Cut to a bound (a hostile compositor's strings), and never null.
    virtual void toplevel_title(zwlr_foreign_toplevel_handle_v1*, std::string) {}
    virtual void toplevel_app_id(zwlr_foreign_toplevel_handle_v1*, std::string) {}
    virtual void toplevel_output_entered(zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    virtual void toplevel_output_left(zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    virtual void toplevel_parent(zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
    virtual void toplevel_states(zwlr_foreign_toplevel_handle_v1* toplevel, ToplevelStates states) = 0;
    virtual void toplevel_done(zwlr_foreign_toplevel_handle_v1* toplevel) = 0;
    // The handle is let go right after.
    virtual void toplevel_closed(zwlr_foreign_toplevel_handle_v1* toplevel) = 0;

protected:
    ~ToplevelListener() = default;
};

class ToplevelListReader {
public:
    explicit ToplevelListReader(ToplevelListener& listener) : m_listener(listener) {}
    ~ToplevelListReader() { unbind(); }
    ToplevelListReader(const ToplevelListReader&) = delete;
    ToplevelListReader& operator=(const ToplevelListReader&) = delete;

    // Binds the list (versions 1 to 3); false where the compositor offers none.
    bool bind(wayland::Connection& conn);
    // Lets go of the manager, before the connection goes; the toplevels' handles are the listener's.
    void unbind();
private:
    static ToplevelListReader* self(void* data) { return static_cast<ToplevelListReader*>(data); }
    void on_toplevel(zwlr_foreign_toplevel_handle_v1* toplevel);
    void on_finished();

    ToplevelListener& m_listener;
    zwlr_foreign_toplevel_manager_v1* m_manager = nullptr;
};

}  // namespace brimvale::platform
