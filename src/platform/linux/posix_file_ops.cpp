#include "platform/linux/posix_file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

namespace brimvale::platform {

namespace fs = std::filesystem;

namespace {

// Deep enough for any real tree, shallow enough to stay within the descriptor limit.
constexpr int kMaxCopyDepth = 200;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int m_fd;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Opens a folder without following any link on the way, so a folder swapped for a link after
// the tools checked it cannot redirect the operation.
Fd open_folder_no_links(const fs::path& path) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    if (fd < 0 && errno == ENOSYS) fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return Fd(fd);
}

Fd open_child_folder(int dir, const char* name) {
    return Fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

struct Split {
    fs::path parent;
    std::string name;
};

std::optional<Split> split(const std::string& full) {
    fs::path p(full);
    if (!p.has_filename() || !p.has_parent_path()) return std::nullopt;
    std::string name = p.filename().native();
    if (name == "." || name == "..") return std::nullopt;
    return Split{p.parent_path(), std::move(name)};
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copy_bytes(int from, int to) {
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!write_all(to, buffer, static_cast<std::size_t>(n))) return false;
    }
}

bool copy_entry(int src_dir, const char* name, int dst_dir, const char* dst_name, int depth);

bool copy_folder_contents(int src, int dst, int depth) {
    std::unique_ptr<DIR, DirCloser> d(::fdopendir(::dup(src)));
    if (!d) return false;
    while (auto* e = ::readdir(d.get())) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (!copy_entry(src, e->d_name, dst, e->d_name, depth + 1)) return false;
    }
    return true;
}

// Copies one entry, never following a link and never replacing anything at the target.
bool copy_entry(int src_dir, const char* name, int dst_dir, const char* dst_name, int depth) {
    if (depth > kMaxCopyDepth) return false;
    struct stat st {};
    if (::fstatat(src_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        ssize_t n = ::readlinkat(src_dir, name, target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
        target.resize(static_cast<std::size_t>(n));
        if (::symlinkat(target.c_str(), dst_dir, dst_name) != 0) return false;
        ::utimensat(dst_dir, dst_name, times, AT_SYMLINK_NOFOLLOW);
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        Fd from(::openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (!from || ::fstat(from.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
        Fd to(::openat(dst_dir, dst_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, opened.st_mode & 07777));
        if (!to) return false;
        if (!copy_bytes(from.get(), to.get())) return false;
        ::futimens(to.get(), times);
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        Fd from = open_child_folder(src_dir, name);
        if (!from) return false;
        if (::mkdirat(dst_dir, dst_name, 0700) != 0) return false;
        Fd to = open_child_folder(dst_dir, dst_name);
        if (!to) return false;
        if (!copy_folder_contents(from.get(), to.get(), depth)) return false;
        ::fchmod(to.get(), st.st_mode & 07777);
        ::futimens(to.get(), times);
        return true;
    }
    return false;  // devices, sockets and pipes are not the user's documents
}

bool remove_entry(int dir, const char* name, int depth) {
    if (depth > kMaxCopyDepth) return false;
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0;
    {
        Fd sub = open_child_folder(dir, name);
        if (!sub) return false;
        std::unique_ptr<DIR, DirCloser> d(::fdopendir(::dup(sub.get())));
        if (!d) return false;
        while (auto* e = ::readdir(d.get())) {
            std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            if (!remove_entry(sub.get(), e->d_name, depth + 1)) return false;
        }
    }
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

bool no_replace_rename(int from_dir, const char* from, int to_dir, const char* to) {
    return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0;
}

bool same_entry(int dir_a, const char* a, int dir_b, const char* b) {
    struct stat sa {}, sb {};
    return ::fstatat(dir_a, a, &sa, AT_SYMLINK_NOFOLLOW) == 0 && ::fstatat(dir_b, b, &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A move across mounts is a copy followed by removing the original once the copy is complete.
bool move_entry(int from_dir, const char* name, int to_dir) {
    if (no_replace_rename(from_dir, name, to_dir, name)) return true;
    if (errno != EXDEV) return false;
    // A failed copy leaves the original untouched; what was copied so far stays for the user.
    if (!copy_entry(from_dir, name, to_dir, name, 0)) return false;
    return remove_entry(from_dir, name, 0);
}

bool ensure_private_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ensure_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string percent_encoded(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string local_deletion_date() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

struct TrashDir {
    fs::path dir;
    std::optional<fs::path> top;  // the mount top a volume trash's paths are relative to
};

std::optional<dev_t> device_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

fs::path mount_top(fs::path folder, dev_t dev) {
    while (folder.has_relative_path()) {
        fs::path up = folder.parent_path();
        if (device_of(up) != dev) break;
        folder = std::move(up);
    }
    return folder;
}

// A trash with files/ and info/ ready, on the same device as the item.
std::optional<TrashDir> trash_for(const fs::path& data_home, const fs::path& parent, dev_t dev) {
    const std::string uid = std::to_string(::getuid());
    TrashDir trash;
    if (!data_home.empty() && ensure_folders(data_home) && device_of(data_home) == dev) {
        trash.dir = data_home / "Trash";
        if (!ensure_private_folder(trash.dir)) return std::nullopt;
    } else {
        const fs::path top = mount_top(parent, dev);
        trash.top = top;
        struct stat shared {};
        // An administrator's shared .Trash counts only as a real sticky folder, never a link.
        if (::lstat((top / ".Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) &&
            ensure_private_folder(top / ".Trash" / uid)) {
            trash.dir = top / ".Trash" / uid;
        } else {
            trash.dir = top / (".Trash-" + uid);
            if (!ensure_private_folder(trash.dir)) return std::nullopt;
            struct stat own {};
            if (::lstat(trash.dir.c_str(), &own) != 0 || own.st_uid != ::getuid()) return std::nullopt;
        }
    }
    if (!ensure_private_folder(trash.dir / "files") || !ensure_private_folder(trash.dir / "info")) return std::nullopt;
    return trash;
}

std::string trash_candidate(const std::string& name, int n) {
    // Leave room for ".trashinfo" and the counter within the 255-byte name limit.
    std::string base = name.size() > 230 ? name.substr(0, 230) : name;
    return n == 1 ? base : base + "." + std::to_string(n);
}

bool recycle_one(const fs::path& data_home, const std::string& item) {
    auto parts = split(item);
    if (!parts) return false;
    Fd parent = open_folder_no_links(parts->parent);
    if (!parent) return false;
    struct stat st {};
    if (::fstatat(parent.get(), parts->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    auto trash = trash_for(data_home, parts->parent, st.st_dev);
    if (!trash) return false;
    Fd files = open_folder_no_links(trash->dir / "files");
    Fd info = open_folder_no_links(trash->dir / "info");
    if (!files || !info) return false;

    fs::path original = parts->parent / parts->name;
    std::string recorded = trash->top ? original.lexically_relative(*trash->top).native() : original.native();
    const std::string text =
        "[Trash Info]\nPath=" + percent_encoded(recorded) + "\nDeletionDate=" + local_deletion_date() + "\n";

    for (int n = 1; n <= 1000; ++n) {
        const std::string candidate = trash_candidate(parts->name, n);
        const std::string info_name = candidate + ".trashinfo";
        // The info file comes first and is made exclusively: it reserves the name.
        Fd info_file(::openat(info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info_file) {
            if (errno == EEXIST) continue;
            return false;
        }
        bool written = write_all(info_file.get(), text.data(), text.size());
        info_file = Fd();
        if (written && no_replace_rename(parent.get(), parts->name.c_str(), files.get(), candidate.c_str())) return true;
        const int err = errno;
        ::unlinkat(info.get(), info_name.c_str(), 0);
        if (!written || err != EEXIST) return false;
    }
    return false;
}

// The data home where it really lies: links on the way to it (a moved /home, a linked ~/.local)
// are the user's own set-up; only what lies below it is opened without following links.
fs::path real_data_home(const fs::path& data_home) {
    if (data_home.empty()) return data_home;
    std::error_code ec;
    fs::path real = fs::weakly_canonical(data_home, ec);
    return ec ? data_home : real;
}

class PosixFileOps final : public FileOps {
public:
    explicit PosixFileOps(fs::path data_home) : m_data_home(real_data_home(data_home)) {}

    FileOpOutcome move(const std::vector<std::string>& items, const std::string& destination) override {
        return transfer(items, destination, false);
    }
    FileOpOutcome copy(const std::vector<std::string>& items, const std::string& destination) override {
        return transfer(items, destination, true);
    }

    FileOpOutcome rename(const std::string& item, const std::string& new_path) override {
        auto from = split(item);
        auto to = split(new_path);
        if (!from || !to) return FileOpOutcome::failed;
        Fd from_dir = open_folder_no_links(from->parent);
        Fd to_dir = open_folder_no_links(to->parent);
        if (!from_dir || !to_dir) return FileOpOutcome::failed;
        // A rename to its own name has nothing to do, as the shell would have it.
        if (fs::path(item).lexically_normal() == fs::path(new_path).lexically_normal()) {
            struct stat st {};
            return ::fstatat(from_dir.get(), from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? FileOpOutcome::completed
                                                                                              : FileOpOutcome::failed;
        }
        if (no_replace_rename(from_dir.get(), from->name.c_str(), to_dir.get(), to->name.c_str()))
            return FileOpOutcome::completed;
        // On a case-insensitive file system a change of letter case finds the item itself there.
        if (errno == EEXIST && same_entry(from_dir.get(), from->name.c_str(), to_dir.get(), to->name.c_str()) &&
            ::renameat(from_dir.get(), from->name.c_str(), to_dir.get(), to->name.c_str()) == 0)
            return FileOpOutcome::completed;
        return FileOpOutcome::failed;
    }

    FileOpOutcome recycle(const std::vector<std::string>& items) override {
        for (const auto& item : items)
            if (!recycle_one(m_data_home, item)) return FileOpOutcome::failed;
        return FileOpOutcome::completed;
    }

private:
    FileOpOutcome transfer(const std::vector<std::string>& items, const std::string& destination, bool copying) {
        if (items.empty()) return FileOpOutcome::completed;
        Fd dest = open_folder_no_links(destination);
        if (!dest) return FileOpOutcome::failed;
        for (const auto& item : items) {
            auto parts = split(item);
            if (!parts) return FileOpOutcome::failed;
            Fd from = open_folder_no_links(parts->parent);
            if (!from) return FileOpOutcome::failed;
            const char* name = parts->name.c_str();
            bool done = copying ? copy_entry(from.get(), name, dest.get(), name, 0) : move_entry(from.get(), name, dest.get());
            if (!done) return FileOpOutcome::failed;
        }
        return FileOpOutcome::completed;
    }

    fs::path m_data_home;
};

}  // namespace

fs::path default_data_home() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return data;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return fs::path(home) / ".local" / "share";
    return {};
}

std::shared_ptr<FileOps> make_posix_file_ops(fs::path data_home) {
    return std::make_shared<PosixFileOps>(std::move(data_home));
}

}  // namespace brimvale::platform
