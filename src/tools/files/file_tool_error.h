#pragma once
// The one error type of the file tools; its message is the text the model receives.
#include <string>

namespace brimvale::tools::files {

enum class FileToolErrorKind {
    OutsideMainFolders,
    PathNotAllowed,
    NotFound,
    AlreadyExists,
    NotAFolder,
    MainFolderLocked,
    IntoItself,
    BadName,
    TooManyItems,
    UnsafeFileType,
    NothingToUndo,
    RecycleNotUndoable,
    WindowsFailed,
};

struct FileToolError {
    FileToolErrorKind kind;
    std::string detail;  // inserted into the message of NotFound and AlreadyExists

    std::string message() const;
    bool operator==(const FileToolError&) const = default;
};

inline FileToolError file_error(FileToolErrorKind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

}  // namespace brimvale::tools::files
