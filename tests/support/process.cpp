#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace brimvale::testing {

std::optional<std::string> read_proc_file(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (out.size() < (1u << 20)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}


ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);

    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (const auto& extra : env) {
        auto key = extra.substr(0, extra.find('=') + 1);
        std::erase_if(envs, [&](const std::string& e) { return e.starts_with(key); });
        envs.push_back(extra);
    }
    std::vector<char*> raw_env, raw_argv;
    for (auto& e : envs) raw_env.push_back(e.data());
    raw_env.push_back(nullptr);
    for (const auto& a : argv) raw_argv.push_back(const_cast<char*>(a.c_str()));
    raw_argv.push_back(nullptr);

    if (posix_spawn(&m_pid, raw_argv[0], &actions, nullptr, raw_argv.data(), raw_env.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    m_stdout = out[0];
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_status) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    if (m_stdin >= 0) close(m_stdin);
    if (m_stdout >= 0) close(m_stdout);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{m_stdout, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(m_stdout, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        m_buffer.append(buffer, static_cast<std::size_t>(n));
    }
}

bool ChildProcess::write_line(std::string_view line) {
    std::string out(line);
    out += '\n';
    std::size_t sent = 0;
    while (m_stdin >= 0 && sent < out.size()) {
        const ssize_t n = write(m_stdin, out.data() + sent, out.size() - sent);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return sent == out.size();
}

void ChildProcess::close_stdin() {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
}

void ChildProcess::signal(int sig) {
    if (m_pid > 0) kill(m_pid, sig);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (m_status) return m_status;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace brimvale::testing
