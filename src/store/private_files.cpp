#include "store/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace brimvale::store {

namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Tightens an existing regular file (never through a link) to 0600.
Result<void, std::string> tighten_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return fail(errno_text("cannot open " + path.string()));
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0) ok = ::fchmod(fd, 0600) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!ok) return fail(errno_text("cannot make " + path.string() + " private"));
    return {};
}

}  // namespace

Result<void, std::string> make_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create " + folder.string()));
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return fail(errno_text("cannot read " + folder.string()));
    if (!S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
    if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return fail(errno_text("cannot make " + folder.string() + " private"));
    return {};
}

Result<void, std::string> make_database_files_private(const std::filesystem::path& database) {
    // Created here, empty (which the engine takes as a new database), so it is never open to others.
    const int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        return fail(errno_text("cannot create " + database.string()));
    }
    for (const char* suffix : {"", "-wal", "-shm"}) BRIMVALE_TRY_VOID(tighten_file(database.string() + suffix));
    return {};
}

}  // namespace brimvale::store
