#pragma once
// The shared state of the file tools: the main folders, the file operations and the last change.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/file_ops.h"
#include "tools/files/tool_paths.h"

namespace brimvale::tools::files {

struct MovedChange {
    std::vector<std::pair<fs::path, fs::path>> moves;  // (old path, new path), in the order of the items
};
struct CopiedChange {
    std::vector<fs::path> copies;
};
struct RenamedChange {
    fs::path old_path;
    fs::path new_path;
};
struct CreatedFolderChange {
    fs::path path;
};
struct RecycledChange {};

using FileChange = std::variant<MovedChange, CopiedChange, RenamedChange, CreatedFolderChange, RecycledChange>;

// The one change that can be undone. The lock is held only to take or put the record, never
// while a file operation runs, so a slow operation blocks no other tool.
class LastChange {
public:
    std::optional<FileChange> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_change, std::nullopt);
    }
    void put(FileChange change) {
        std::lock_guard lock(m_mutex);
        m_change = std::move(change);
    }
    // Whether another thread could take the lock right now (for checks that no operation holds it).
    bool lock_is_free() {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        return lock.owns_lock();
    }

private:
    std::mutex m_mutex;
    std::optional<FileChange> m_change;
};

struct FileToolState {
    FileToolState(MainFolders roots, std::shared_ptr<platform::FileOps> ops)
        : main_folders(std::move(roots)), file_ops(std::move(ops)) {}

    const MainFolders main_folders;
    const std::shared_ptr<platform::FileOps> file_ops;
    LastChange last_change;
};

}  // namespace brimvale::tools::files
