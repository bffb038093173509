#pragma once
// A file descriptor guard, and the pipe a watcher thread polls beside its connection so that a
// request or its stop wakes it.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace brimvale::platform {

// Closes the descriptor when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

class WakePipe {
public:
    WakePipe() {
        std::array<int, 2> fds{-1, -1};
        if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
            m_read = Fd(fds[0]);
            m_write = Fd(fds[1]);
        }
    }
    bool ok() const { return m_read.get() >= 0; }
    int read_end() const { return m_read.get(); }
    void wake() const {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(m_write.get(), &byte, 1);
    }
    void drain() const {
        char buffer[64];
        while (::read(m_read.get(), buffer, sizeof buffer) > 0) {
        }
    }

private:
    Fd m_read;
    Fd m_write;
};

}  // namespace brimvale::platform
