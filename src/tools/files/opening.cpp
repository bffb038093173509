#include "tools/files/opening.h"

#include <sys/stat.h>

#include <array>

#include "base/text.h"

namespace brimvale::tools::files {

namespace {

constexpr std::array<std::string_view, 42> kOpenable{
    "pdf", "txt", "md",   "rtf",  "csv", "log",  "doc",  "docx", "xls", "xlsx", "ppt",  "pptx", "odt", "ods",
    "odp", "epub", "png", "jpg",  "jpeg", "gif", "bmp",  "webp", "heic", "heif", "tif", "tiff", "avif", "mp3",
    "wav", "flac", "m4a", "aac", "ogg", "opus", "wma", "mp4", "mkv", "mov", "avi", "webm", "wmv", "m4v",
};

// One argument by the rules CommandLineToArgvW reverses, always in quotes: backslashes before a
// quote or the closing quote are doubled, and each quote is escaped.
std::string quoted_argument(const std::string& arg) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

}  // namespace

bool is_openable_extension(const fs::path& name) {
    const std::string text = name_text(name.filename());
    const auto dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = text.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (auto allowed : kOpenable)
        if (ext == allowed) return true;
    return false;
}

Result<std::string, FileToolError> open_folder_target(const MainFolders& roots, std::string_view path) {
    BRIMVALE_TRY(auto item, resolve_existing(roots, path));
    if (!is_folder(item)) return fail(file_error(FileToolErrorKind::NotAFolder));
    return display_form_of(item);
}

Result<std::string, FileToolError> open_file_target(const MainFolders& roots, std::string_view path) {
    BRIMVALE_TRY(auto item, resolve_existing(roots, path));
    if (!is_folder(item) && !is_openable_extension(item)) return fail(file_error(FileToolErrorKind::UnsafeFileType));
    return display_form_of(item);
}

Result<std::string, FileToolError> show_in_folder_target(const MainFolders& roots, std::string_view path) {
    BRIMVALE_TRY(auto item, resolve_existing(roots, path));
    return display_form_of(item);
}

std::string select_command_line(const std::string& program, const std::string& select_prefix, const std::string& path) {
    return quoted_argument(program) + " " + quoted_argument(select_prefix + path);
}

std::string explorer_select_command_line(const std::optional<std::string>& system_root, const std::string& display_path) {
    std::string folder = system_root.value_or("C:\\Windows");
    if (!folder.ends_with('\\') && !folder.ends_with('/')) folder += '\\';
    return select_command_line(folder + "explorer.exe", "/select,", display_path);
}

}  // namespace brimvale::tools::files
