#include "platform/linux/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include "platform/linux/unique_fd.h"

namespace brimvale::platform {

std::optional<std::string> read_text_at(int dir, const char* name, std::size_t limit) {
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    return read_text_from(fd.get(), limit);
}

std::optional<std::string> read_text_from(int fd, std::size_t limit) {
    std::string out;
    char buffer[4096];
    while (out.size() < limit) {
        const auto want = std::min(sizeof buffer, limit - out.size());
        const auto n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<std::uint64_t> kb_field(std::string_view text, std::string_view key) {
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        std::uint64_t kb = 0;
        auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
        if (ec != std::errc() || rest == line.data()) return std::nullopt;
        if (kb > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
        return kb * 1024;
    }
    return std::nullopt;
}

}  // namespace brimvale::platform
