#pragma once
// One running instance per user and key: a lock file and a unix socket in a private folder.
// A later start connects, hands over its arguments and working folder, and ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/thread.h"

namespace brimvale::shell {

struct HandOver {
    std::vector<std::string> args;
    std::string working_dir;
};

// `$XDG_RUNTIME_DIR/brimvale`, or `/tmp/brimvale-<uid>` without one; created 0700 and checked to be
// ours and private before anything is put in it.
Result<std::filesystem::path, std::string> instance_folder();

class SingleInstance {
public:
    struct HandedOver {};  // another instance runs and was told

    // Takes the guard, or hands `mine` to the running instance (waiting at most 10 s for it).
    static Result<std::variant<std::unique_ptr<SingleInstance>, HandedOver>, std::string> acquire(
        const std::filesystem::path& folder, const std::string& key, const HandOver& mine);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts the named listener thread; `on_hand_over` runs on that thread for each later start.
    void listen(std::function<void(HandOver)> on_hand_over);

private:
    SingleInstance(int lock_fd, int listen_fd, int wake_fd, std::filesystem::path socket_path);

    int m_lock_fd;
    int m_listen_fd;
    int m_wake_fd;  // eventfd that stops the listener
    std::filesystem::path m_socket_path;
    NamedThread m_thread;
};

}  // namespace brimvale::shell
