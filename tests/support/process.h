#pragma once
// A child process with its stdin and stdout on pipes, for tests that start a program.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::testing {

// A file of /proc whole (up to 1 MiB), or nothing where it cannot be read: its process may end
// while it is read, which a stream would throw for.
std::optional<std::string> read_proc_file(const std::string& file);

class ChildProcess {
public:
    // `env` entries ("KEY=value") are added to this process's environment.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // One line of stdout (without the newline), or nothing by the deadline / at end of output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Writes one line to its stdin; false once that is closed.
    bool write_line(std::string_view line);
    void close_stdin();
    void signal(int sig);
    // The exit status, or nothing if it did not end in time (it is then killed).
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_buffer;
    std::optional<int> m_status;
};

}  // namespace brimvale::testing
