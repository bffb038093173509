#pragma once
// A small MPRIS player on a given bus, for tests: it owns org.mpris.MediaPlayer2.<name>, answers
// the Player properties it was given and records the transport calls it receives.
#include <memory>
#include <string>
#include <vector>

namespace brimvale::peers {

struct MprisTrack {
    std::string title;
    std::vector<std::string> artists;
    long long length_us = 0;
    long long position_us = 0;
    std::string status = "Playing";  // Playing, Paused, Stopped
    bool can_go_next = true;
    bool answers = true;  // false: owns its name and never replies to anything
};

class MprisPlayer {
public:
    // Connects to `bus_address` and takes the name; check `ready()`.
    MprisPlayer(const std::string& bus_address, const std::string& name, MprisTrack track);
    ~MprisPlayer();
    bool ready() const;
    std::vector<std::string> calls() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// A private session bus: dbus-daemon started for the test, stopped with the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    const std::string& address() const { return m_address; }

private:
    int m_pid = -1;
    std::string m_address;
};

}  // namespace brimvale::peers
