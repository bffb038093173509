#pragma once
// How long a chord watcher waits for its next key event. While no key of its chord is down only a
// key event can start the chord, so it sleeps on the hook; a key that went down unheard reaches it
// too, as the hook's word that the keys changed (the key source finds it on a read of its own).
// While one is down, and for a few passes after each key event, it keeps its own short pass.
#include <chrono>

namespace brimvale::input {

// A watcher at rest: only a key event, the hook's word that the keys changed, or its stop ends it.
inline constexpr std::chrono::milliseconds kRestWait = std::chrono::hours(24);
inline constexpr int kChordShortPassesAfterKey = 4;

class ChordPace {
public:
    explicit ChordPace(std::chrono::milliseconds pass) : m_pass(pass) {}

    std::chrono::milliseconds wait() const { return m_key_down || m_short_passes > 0 ? m_pass : kRestWait; }
    // After each wait: whether it brought a key event.
    void waited(bool got_event) {
        if (got_event)
            m_short_passes = kChordShortPassesAfterKey;
        else if (m_short_passes > 0)
            --m_short_passes;
    }
    // After each read of the keys: whether a key of the chord is down.
    void keys_read(bool chord_key_down) { m_key_down = chord_key_down; }

private:
    std::chrono::milliseconds m_pass;
    bool m_key_down = true;  // the first pass reads the keys at its own pace
    int m_short_passes = 0;
};

}  // namespace brimvale::input
