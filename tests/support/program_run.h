// Helpers for tests that run the desktop program in a compositor session of their own: a background
// reader of its log, its private folders, and what /proc says of its processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace brimvale::testing {

// Polls `done` until it holds or `limit` has passed; the last look comes after the limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// HOME, data, config and cache folders under `root`, handed to `uid`, as environment entries.
std::vector<std::string> private_folders(const std::filesystem::path& root, uid_t uid, gid_t gid);

// The program's folders in a session whose clients run as the unprivileged user: `user_dir`/brimvale,
// made and handed to that user, with private_folders() under it; nothing when that failed.
struct UserFolders {
    std::filesystem::path dir;
    std::vector<std::string> env;
};
std::optional<UserFolders> folders_for_session_user(const std::filesystem::path& user_dir);

// The program's data folder (XDG_DATA_HOME) in memory, for a check of how long a quit takes that is
// about something else than the disk: the store's close waits until the disk has it, and a disk busy
// with other writes takes seconds. Handed to the session's user; removed at the end.
class DataInMemory {
public:
    // Points `folders`' XDG_DATA_HOME at it.
    explicit DataInMemory(UserFolders& folders);
    ~DataInMemory();
    DataInMemory(const DataInMemory&) = delete;
    DataInMemory& operator=(const DataInMemory&) = delete;
    bool ok() const { return !m_dir.empty(); }
    const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};

// `program` run with its log on its stdout.
std::vector<std::string> with_log_on_stdout(const std::string& program);

// Reads a child's output in the background, so its log never fills the pipe.
class Log {
public:
    explicit Log(ChildProcess& child);
    bool has(const std::string& text);
    bool waits_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::string all();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::jthread m_reader;
};

// A running process's state as /proc tells it ('R', 'S', 'T' when stopped, 'Z' …); nothing once gone.
std::optional<char> state_of(pid_t pid);

// Still running: neither ended nor waiting to be reaped.
bool alive(pid_t pid);

bool contains(const std::vector<std::string>& list, const std::string& item);

// The parent of a running process, or nothing where /proc does not say.
std::optional<pid_t> parent_of(pid_t pid);

// Every process below `pid`, by their parents.
std::set<pid_t> descendants(pid_t pid);

// The host's own web process: its child named so.
std::optional<pid_t> web_process_of(pid_t host);

// The value of `name` in a running process's environment, or nothing where it has none.
std::optional<std::string> environment_value(pid_t pid, const std::string& name);

// A SQLite write-ahead log anywhere under `root`: a store left open.
bool any_wal(const std::filesystem::path& root);

}  // namespace brimvale::testing
