#include "tools/files/file_tool_error.h"

namespace brimvale::tools::files {

std::string FileToolError::message() const {
    switch (kind) {
        case FileToolErrorKind::OutsideMainFolders:
            return "paths must start with Desktop, Documents, Downloads, Pictures, Music or Videos";
        case FileToolErrorKind::PathNotAllowed: return "that path is not allowed";
        case FileToolErrorKind::NotFound: return "nothing exists at " + detail;
        case FileToolErrorKind::AlreadyExists:
            return "something named " + detail + " already exists there, nothing was overwritten";
        case FileToolErrorKind::NotAFolder: return "that is not a folder";
        case FileToolErrorKind::MainFolderLocked: return "a main folder such as Desktop or Downloads cannot be changed";
        case FileToolErrorKind::IntoItself: return "a folder cannot be moved or copied into itself";
        case FileToolErrorKind::BadName: return "that name is not allowed in Windows";
        case FileToolErrorKind::TooManyItems: return "at most 50 items can be changed at once";
        case FileToolErrorKind::UnsafeFileType:
            return "only documents, pictures, music and videos are opened by voice, for safety";
        case FileToolErrorKind::NothingToUndo: return "there is nothing to undo";
        case FileToolErrorKind::RecycleNotUndoable:
            return "items sent to the Recycle Bin can be restored from the Recycle Bin";
        case FileToolErrorKind::WindowsFailed: return "Windows could not complete that";
    }
    return "Windows could not complete that";
}

}  // namespace brimvale::tools::files
