#pragma once
// The user's known folders (desktop, documents, downloads, pictures, music, videos).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::platform {

struct UserFolder {
    std::string label;
    std::filesystem::path path;

    bool operator==(const UserFolder&) const = default;
};

// In the order Desktop, Documents, Downloads, Pictures, Music, Videos; a folder that cannot be
// resolved is left out. Never fails.
std::vector<UserFolder> user_folders();

// True when `folder` is `home` or one of the folders above it, compared as written and again with
// links resolved (a folder linked to home, or home reached through a link).
bool holds_home(const std::filesystem::path& folder, const std::filesystem::path& home);

// The folders described by the XDG user-dirs file: `file_text` is its content, or nothing when
// there is no such file; `home` is $HOME, or nothing when unset. A missing line falls back to
// the usual folder under home; a folder set to home, or above it, is disabled and left out.
std::vector<UserFolder> user_folders_from_xdg(std::optional<std::string_view> file_text,
                                              std::optional<std::string_view> home);

}  // namespace brimvale::platform
