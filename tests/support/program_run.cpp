#include "support/program_run.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

namespace brimvale::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::vector<std::string> private_folders(const fs::path& root, uid_t uid, gid_t gid) {
    std::vector<std::string> env;
    for (auto [name, sub] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                             {"XDG_CACHE_HOME", "cache"}}) {
        const fs::path dir = root / sub;
        fs::create_directories(dir);
        if (::chown(dir.c_str(), uid, gid) != 0) ADD_FAILURE() << "cannot hand over " << dir;
        env.push_back(std::string(name) + "=" + dir.string());
    }
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
}

std::optional<UserFolders> folders_for_session_user(const fs::path& user_dir) {
    const passwd* user = ::getpwnam("nobody");
    if (!user) return std::nullopt;
    UserFolders out{user_dir / "brimvale", {}};
    std::error_code made;
    fs::create_directories(out.dir, made);
    if (made || ::chown(out.dir.c_str(), user->pw_uid, user->pw_gid) != 0) return std::nullopt;
    out.env = private_folders(out.dir, user->pw_uid, user->pw_gid);
    return out;
}

DataInMemory::DataInMemory(UserFolders& folders) {
    const passwd* user = ::getpwnam("nobody");
    std::string name = "/dev/shm/brimvale-data-XXXXXX";
    if (!user || !::mkdtemp(name.data())) return;
    m_dir = name;
    if (::chown(m_dir.c_str(), user->pw_uid, user->pw_gid) != 0) {
        ADD_FAILURE() << "cannot hand over " << m_dir;
        return;
    }
    for (auto& v : folders.env)
        if (v.starts_with("XDG_DATA_HOME=")) v = "XDG_DATA_HOME=" + m_dir.string();
}

DataInMemory::~DataInMemory() {
    std::error_code ignored;
    if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
}

std::vector<std::string> with_log_on_stdout(const std::string& program) {
    return {"/bin/sh", "-c", "exec \"$0\" 2>&1", program};
}

Log::Log(ChildProcess& child)
    : m_reader([this, &child](std::stop_token stop) {
          while (!stop.stop_requested()) {
              auto line = child.read_line(100ms);
              if (!line) continue;
              std::lock_guard lock(m_mutex);
              m_lines.push_back(*line);
          }
      }) {}

bool Log::has(const std::string& text) {
    std::lock_guard lock(m_mutex);
    return std::ranges::any_of(m_lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

bool Log::waits_for(const std::string& text, std::chrono::milliseconds limit) {
    return eventually([&] { return has(text); }, limit);
}

std::string Log::all() {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const auto& l : m_lines) out += l + "\n";
    return out;
}

std::optional<char> state_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may hold anything, spaces and parentheses too: the state comes after
    // its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    return line[close + 2];
}

bool alive(pid_t pid) {
    const auto state = state_of(pid);
    return state && *state != 'Z';
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::ranges::find(list, item) != list.end();
}

std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may hold anything, spaces and parentheses too: the state and the
    // parent come after its last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid)) return std::nullopt;
    return ppid;
}

std::set<pid_t> descendants(pid_t pid) {
    std::map<pid_t, pid_t> parent_of_each;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t child = std::stoi(name);
        if (const auto parent = parent_of(child)) parent_of_each[child] = *parent;
    }
    std::set<pid_t> out;
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& [child, parent] : parent_of_each)
            if ((parent == pid || out.contains(parent)) && out.insert(child).second) grew = true;
    }
    return out;
}

std::optional<pid_t> web_process_of(pid_t host) {
    for (pid_t pid : descendants(host)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("WebKitWebProces") && parent_of(pid) == host) return pid;
    }
    return std::nullopt;
}

std::optional<std::string> environment_value(pid_t pid, const std::string& name) {
    const std::string all = read_proc_file("/proc/" + std::to_string(pid) + "/environ").value_or("");
    const std::string prefix = name + "=";
    for (std::size_t at = 0; at < all.size();) {
        const auto end = std::min(all.find('\0', at), all.size());
        if (all.compare(at, prefix.size(), prefix) == 0) return all.substr(at + prefix.size(), end - at - prefix.size());
        at = end + 1;
    }
    return std::nullopt;
}

bool any_wal(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().string().ends_with("-wal")) return true;
    return false;
}

}  // namespace brimvale::testing
