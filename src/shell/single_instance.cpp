#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/json.h"

namespace brimvale::shell {

namespace {

constexpr auto kHandOverWait = std::chrono::seconds(10);
constexpr std::size_t kMaxMessage = 64 * 1024;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Makes sure `dir` is a real folder of ours that nobody else can enter.
Result<void, std::string> check_private_folder(const std::filesystem::path& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create " + dir.string()));
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return fail(errno_text("cannot inspect " + dir.string()));
    if (!S_ISDIR(st.st_mode)) return fail(dir.string() + " is not a folder");
    if (st.st_uid != getuid()) return fail(dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0)
        return fail(errno_text("cannot make " + dir.string() + " private"));
    return {};
}

Result<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return fail("socket path too long: " + path.string());
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return addr;
}

bool wait_fd(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    int r;
    do r = poll(&p, 1, static_cast<int>(timeout.count()));
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & events);
}

// Sends our hand-over and waits for "ok"; false if the running instance did not take it in time.
bool hand_over(const sockaddr_un& addr, const HandOver& mine, std::chrono::steady_clock::time_point deadline) {
    nlohmann::json msg{{"args", mine.args}, {"cwd", mine.working_dir}};
    std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            bool sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            char reply[4] = {};
            bool ok = sent && wait_fd(fd, POLLIN, std::max(left, std::chrono::milliseconds(1))) &&
                      recv(fd, reply, 3, 0) >= 2 && std::strncmp(reply, "ok", 2) == 0;
            close(fd);
            return ok;
        }
        close(fd);
        // The running instance holds the lock but may not be listening yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace

Result<std::filesystem::path, std::string> instance_folder() {
    std::filesystem::path dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        dir = std::filesystem::path(runtime) / "brimvale";
    } else {
        dir = "/tmp/brimvale-" + std::to_string(getuid());
    }
    BRIMVALE_TRY_VOID(check_private_folder(dir));
    return dir;
}

Result<std::variant<std::unique_ptr<SingleInstance>, SingleInstance::HandedOver>, std::string> SingleInstance::acquire(
    const std::filesystem::path& folder, const std::string& key, const HandOver& mine) {
    auto lock_path = folder / (key + ".lock");
    auto socket_path = folder / (key + ".sock");
    BRIMVALE_TRY(auto addr, socket_address(socket_path));

    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return fail(errno_text("cannot open " + lock_path.string()));
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        close(lock_fd);
        if (e != EWOULDBLOCK) return fail("cannot lock " + lock_path.string() + ": " + std::strerror(e));
        // Told or not, a later start ends: the running instance is the one that counts.
        hand_over(addr, mine, std::chrono::steady_clock::now() + kHandOverWait);
        return HandedOver{};
    }

    // We hold the lock, so any socket file left behind belongs to a dead instance.
    unlink(socket_path.c_str());
    int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0) {
        close(lock_fd);
        return fail(errno_text("cannot create the instance socket"));
    }
    if (bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 8) != 0) {
        auto text = errno_text("cannot listen on " + socket_path.string());
        close(listen_fd);
        close(lock_fd);
        return fail(text);
    }
    int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        close(listen_fd);
        close(lock_fd);
        return fail(errno_text("cannot create an eventfd"));
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd, wake_fd, socket_path));
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, int wake_fd, std::filesystem::path socket_path)
    : m_lock_fd(lock_fd), m_listen_fd(listen_fd), m_wake_fd(wake_fd), m_socket_path(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(m_wake_fd, &one, sizeof one);
    m_thread.join();
    unlink(m_socket_path.c_str());
    close(m_listen_fd);
    close(m_wake_fd);
    close(m_lock_fd);  // releases the lock
}

void SingleInstance::listen(std::function<void(HandOver)> on_hand_over) {
    m_thread = NamedThread("single-instance", [this, on_hand_over = std::move(on_hand_over)](std::stop_token) {
        while (true) {
            pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            int fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Only our own user may hand over (the folder is private too).
            ucred cred{};
            socklen_t len = sizeof cred;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
                close(fd);
                continue;
            }
            std::string text;
            char buffer[4096];
            while (text.size() < kMaxMessage && text.find('\n') == std::string::npos &&
                   wait_fd(fd, POLLIN, std::chrono::seconds(2))) {
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                text.append(buffer, static_cast<std::size_t>(n));
            }
            HandOver received;
            // Another start of ours, but still read it as hostile: no deep nesting, no wrong types.
            auto read = parse_json_bounded(std::string_view(text).substr(0, text.find('\n')));
            auto parsed = read ? std::move(*read) : Json();
            if (parsed.is_object()) {
                if (auto a = parsed.find("args"); a != parsed.end() && a->is_array())
                    for (const auto& v : *a)
                        if (v.is_string()) received.args.push_back(v.get<std::string>());
                if (auto c = parsed.find("cwd"); c != parsed.end() && c->is_string())
                    received.working_dir = c->get<std::string>();
                on_hand_over(std::move(received));
                ::send(fd, "ok\n", 3, MSG_NOSIGNAL);
            }
            close(fd);
        }
    });
}

}  // namespace brimvale::shell
