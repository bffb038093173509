#pragma once
// Moving, copying, renaming and recycling the user's files for the file tools.
#include <memory>
#include <string>
#include <vector>

namespace brimvale::platform {

enum class FileOpOutcome { failed, aborted, completed };

// Every path is a full path. No operation replaces anything already at a target, and each acts
// on the item named: a link is moved, copied or recycled as the link, never its target. An empty
// item list is `completed` without touching anything.
class FileOps {
public:
    virtual ~FileOps() = default;

    // Each item into `destination`, keeping its name.
    virtual FileOpOutcome move(const std::vector<std::string>& items, const std::string& destination) = 0;
    virtual FileOpOutcome copy(const std::vector<std::string>& items, const std::string& destination) = 0;
    virtual FileOpOutcome rename(const std::string& item, const std::string& new_path) = 0;
    // Into the desktop's trash, from where the user can restore them.
    virtual FileOpOutcome recycle(const std::vector<std::string>& items) = 0;
};

}  // namespace brimvale::platform
