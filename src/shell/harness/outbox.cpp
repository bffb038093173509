#include "shell/harness/outbox.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace brimvale::shell::harness {

Outbox::Result Outbox::add(std::string head, std::string body, Kind kind, Sent sent) {
    std::vector<Piece> dropped;  // only when the connection is cut off
    Result result{Added::closed};
    {
        std::lock_guard lock(m_mutex);
        if (m_shut || (kind == Kind::data && m_closing)) {
            // refused
        } else if (!m_waiting.empty()) {
            const std::size_t size = head.size() + body.size();
            if (kind == Kind::data && m_waiting_bytes + size > m_limit) {
                // Too far behind: it gets nothing more, not even what already waits.
                m_shut = true;
                drop_all_locked(dropped);
                result.added = Added::behind;
            } else {
                if (kind == Kind::closing) m_closing = true;
                m_waiting_bytes += size;
                m_waiting.push_back(Piece{std::move(head), std::move(body), 0, std::move(sent)});
                return {Added::waiting};
            }
        } else {
            if (kind == Kind::closing) m_closing = true;
            Piece piece{std::move(head), std::move(body), 0, {}};
            if (!send_some(piece)) {
                m_shut = true;
            } else if (piece.done == piece.size()) {
                result.added = Added::out;
            } else {
                m_waiting_bytes += piece.size() - piece.done;
                piece.sent = std::move(sent);
                m_waiting.push_back(std::move(piece));
                return {Added::waiting, true};
            }
        }
    }
    tell(dropped, false);
    if (sent) sent(result.added == Added::out);
    return result;
}

bool Outbox::flush() {
    std::vector<Piece> whole, dropped;
    bool more = false;
    {
        std::lock_guard lock(m_mutex);
        while (!m_shut && !m_waiting.empty()) {
            Piece& front = m_waiting.front();
            const std::size_t before = front.done;
            if (!send_some(front)) {
                m_shut = true;
                drop_all_locked(dropped);
                break;
            }
            m_waiting_bytes -= front.done - before;
            if (front.done < front.size()) break;  // the socket is full again
            whole.push_back(std::move(front));
            m_waiting.pop_front();
        }
        more = !m_shut && !m_waiting.empty();
    }
    tell(whole, true);
    tell(dropped, false);
    return more;
}

void Outbox::shut() {
    std::vector<Piece> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_shut = true;
        drop_all_locked(dropped);
    }
    tell(dropped, false);
}

bool Outbox::send_some(Piece& piece) {
    while (piece.done < piece.size()) {
        iovec parts[2];
        int count = 0;
        if (piece.done < piece.head.size()) {
            parts[count++] = {piece.head.data() + piece.done, piece.head.size() - piece.done};
            parts[count++] = {piece.body.data(), piece.body.size()};
        } else {
            const std::size_t at = piece.done - piece.head.size();
            parts[count++] = {piece.body.data() + at, piece.body.size() - at};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            piece.done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;  // full for now
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

void Outbox::drop_all_locked(std::vector<Piece>& dropped) {
    for (auto& piece : m_waiting) dropped.push_back(std::move(piece));
    m_waiting.clear();
    m_waiting_bytes = 0;
}

void Outbox::tell(std::vector<Piece>& pieces, bool whole) {
    for (auto& piece : pieces)
        if (piece.sent) piece.sent(whole);
}

}  // namespace brimvale::shell::harness
