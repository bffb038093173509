#include "shell/harness/outbox.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brimvale::shell::harness {
namespace {

using Kind = Outbox::Kind;
using Added = Outbox::Added;

// A connected pair of stream sockets with small buffers, so that pieces of a few KiB fill them.
struct SocketPair {
    std::array<int, 2> fds{-1, -1};
    SocketPair() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()), 0);
        const int size = 4096;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~SocketPair() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    int out() const { return fds[0]; }
    void close_reader() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    std::string read_all_available() {
        std::string got;
        char buffer[4096];
        while (true) {
            const ssize_t n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return got;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

// What the connection's loop does: once told that something waits, it sends on whenever the
// socket has room, until nothing waits.
class Loop {
public:
    Loop(Outbox& box, int fd) : m_thread([this, &box, fd] { run(box, fd); }) {}
    ~Loop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void flush_soon() {
        {
            std::lock_guard lock(m_mutex);
            m_due = true;
        }
        m_changed.notify_all();
    }

private:
    void run(Outbox& box, int fd) {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [&] { return m_due || m_stop; });
            if (m_stop) return;
            m_due = false;
            lock.unlock();
            bool more = true;
            while (more) {
                pollfd room{fd, POLLOUT, 0};
                ::poll(&room, 1, 1000);
                more = box.flush();
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_due = false;
    bool m_stop = false;
    std::thread m_thread;
};

TEST(Outbox, PiecesLeaveWholeAndInOrderWhicheverThreadAddsThem) {
    SocketPair pair;
    Outbox box(pair.out(), 64 * 1024 * 1024);
    Loop loop(box, pair.out());
    constexpr int kSenders = 4, kPieces = 300;
    std::atomic<int> told_whole{0};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < kPieces; ++i) {
                // Bodies from a few bytes to a few socket buffers, each of its sender's own letter.
                const std::size_t size = 1 + static_cast<std::size_t>(i * 37 % 9000);
                std::string head = "<" + std::to_string(sender) + ":" + std::to_string(i) + ":" + std::to_string(size) + ">";
                const auto added = box.add(std::move(head), std::string(size, static_cast<char>('a' + sender)), Kind::data,
                                           [&](bool whole) { told_whole += whole; });
                ASSERT_TRUE(added.added == Added::out || added.added == Added::waiting);
                if (added.start_flush) loop.flush_soon();
            }
        });
    }
    // The reader starts late, so that pieces queue up behind a full socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string stream;
    std::map<int, int> next;  // each sender's next piece
    int pieces = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pieces < kSenders * kPieces && std::chrono::steady_clock::now() < until) {
        pollfd ready{pair.fds[1], POLLIN, 0};
        ::poll(&ready, 1, 100);
        stream += pair.read_all_available();
        // Take every whole piece off the front.
        while (!stream.empty()) {
            ASSERT_EQ(stream.front(), '<') << "a piece was cut into by another";
            const auto end = stream.find('>');
            if (end == std::string::npos) break;
            int sender = 0, index = 0;
            std::size_t size = 0;
            ASSERT_EQ(std::sscanf(stream.c_str(), "<%d:%d:%zu>", &sender, &index, &size), 3);
            if (stream.size() < end + 1 + size) break;
            EXPECT_EQ(index, next[sender]++) << "sender " << sender << " out of order";
            EXPECT_EQ(stream.substr(end + 1, size), std::string(size, static_cast<char>('a' + sender)));
            stream.erase(0, end + 1 + size);
            ++pieces;
        }
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(pieces, kSenders * kPieces);
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(told_whole.load(), kSenders * kPieces);
}

TEST(Outbox, AReaderTooFarBehindGetsNothingMore) {
    SocketPair pair;
    constexpr std::size_t kLimit = 64 * 1024;
    Outbox box(pair.out(), kLimit);
    std::vector<int> told;  // per piece: -1 not yet, 0 dropped, 1 whole
    Added last = Added::out;
    for (int i = 0; i < 1000 && last != Added::behind; ++i) {
        told.push_back(-1);
        last = box.add("", std::string(4096, 'x'), Kind::data, [&told, i](bool whole) { told[i] = whole; }).added;
    }
    ASSERT_EQ(last, Added::behind);
    // What went out was told so at once; everything that waited, and the refused piece, is dropped.
    const auto first_dropped = std::find(told.begin(), told.end(), 0);
    ASSERT_NE(first_dropped, told.end());
    EXPECT_TRUE(std::all_of(told.begin(), first_dropped, [](int t) { return t == 1; }));
    EXPECT_TRUE(std::all_of(first_dropped, told.end(), [](int t) { return t == 0; }));
    // Too much waited: the pieces dropped hold more than the limit.
    EXPECT_GT(static_cast<std::size_t>(told.end() - first_dropped) * 4096, kLimit);
    // Nothing at all goes out any more, the protocol's own frames included.
    (void)pair.read_all_available();
    EXPECT_EQ(box.add("", "late", Kind::control).added, Added::closed);
    EXPECT_FALSE(box.flush());
    EXPECT_EQ(pair.read_all_available(), "");
}

TEST(Outbox, WhatMayFollowTheClosingFrameAndAShutOrBrokenConnection) {
    struct Step {
        const char* what;
        Kind kind;
        Added expected;
    };
    SocketPair pair;
    Outbox box(pair.out(), 1024 * 1024);
    const Step steps[] = {
        {"a message", Kind::data, Added::out},
        {"a pong", Kind::control, Added::out},
        {"the closing frame", Kind::closing, Added::out},
        {"a message after it", Kind::data, Added::closed},
        {"a pong after it", Kind::control, Added::out},
    };
    std::string expected;
    for (const auto& step : steps) {
        EXPECT_EQ(box.add("[", std::string(step.what) + "]", step.kind).added, step.expected) << step.what;
        if (step.expected == Added::out) expected += "[" + std::string(step.what) + "]";
    }
    EXPECT_EQ(pair.read_all_available(), expected);

    bool told = true;
    box.shut();
    EXPECT_EQ(box.add("", "after the shut", Kind::control, [&](bool whole) { told = whole; }).added, Added::closed);
    EXPECT_FALSE(told);
    EXPECT_EQ(pair.read_all_available(), "");

    // A peer that went away: refused, and the process is not killed by the broken pipe.
    SocketPair gone;
    Outbox broken(gone.out(), 1024 * 1024);
    gone.close_reader();
    EXPECT_EQ(broken.add("", "to nobody", Kind::data).added, Added::closed);
    EXPECT_EQ(broken.add("", "again", Kind::data).added, Added::closed);
}

}  // namespace
}  // namespace brimvale::shell::harness
