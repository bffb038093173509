#pragma once
// What goes out on one connection, in the order it was handed over, whichever thread hands it over.
// While nothing waits, a piece goes straight to the socket from the thread that adds it, so a reply
// finished on a task thread needs no turn of the main loop; what the socket cannot take at once
// waits here, and the loop's thread sends it on once the socket has room. Nothing here waits: every
// send is non-blocking, and the lock is held only around the sends themselves.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace brimvale::shell::harness {

class Outbox {
public:
    // Told once whether its piece went out whole; called outside the lock, on whichever thread
    // finished (or dropped) the piece.
    using Sent = std::move_only_function<void(bool whole)>;

    enum class Kind {
        data,     // a message: refused once more than the limit waits, and after the closing frame
        control,  // the protocol's own frames: never refused for the limit
        closing,  // the closing frame: nothing but control frames follows it
    };

    enum class Added {
        out,      // on the socket already
        waiting,  // queued behind what waits
        behind,   // refused: too much waits; nothing more goes out, the caller cuts the connection off
        closed,   // refused: the connection takes nothing more
    };

    struct Result {
        Added added;
        // This piece started the wait: the loop must call flush() once the socket has room.
        bool start_flush = false;
    };

    // `fd` stays open for as long as the outbox is not shut; `limit` is the most bytes of data that
    // may wait.
    Outbox(int fd, std::size_t limit) : m_fd(fd), m_limit(limit) {}
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Any thread. `head` and then `body` go out behind everything added before.
    Result add(std::string head, std::string body, Kind kind, Sent sent = {});

    // The loop's thread, when the socket has room: sends what waits, in order. True while something
    // still waits (the loop waits for room again and calls this once more).
    bool flush();

    // Nothing more goes out (the connection is closing, reset or broken); what waits is dropped.
    // Once this returns, no thread touches the descriptor again.
    void shut();

private:
    struct Piece {
        std::string head;
        std::string body;
        std::size_t done = 0;  // bytes of head and body already sent
        Sent sent;
        std::size_t size() const { return head.size() + body.size(); }
    };

    // Lock held. Sends what it can of `piece` now; false when the connection broke.
    bool send_some(Piece& piece);
    // Lock held. Empties the queue into `dropped`, whose pieces are told they never went out.
    void drop_all_locked(std::vector<Piece>& dropped);
    static void tell(std::vector<Piece>& pieces, bool whole);

    std::mutex m_mutex;
    int m_fd;
    std::size_t m_limit;
    std::deque<Piece> m_waiting;
    std::size_t m_waiting_bytes = 0;
    bool m_shut = false;
    bool m_closing = false;
};

}  // namespace brimvale::shell::harness
