#pragma once
// The folders a program started by a bench keeps its state in: its own runtime, data, cache and
// config folders under `base`, given as the environment lines of the child.
#include <filesystem>
#include <string>
#include <vector>

namespace brimvale::bench {

inline std::vector<std::string> program_home(const std::filesystem::path& base) {
    std::filesystem::create_directories(base / "run");
    std::filesystem::permissions(base / "run", std::filesystem::perms::owner_all);
    return {"XDG_RUNTIME_DIR=" + (base / "run").string(), "XDG_DATA_HOME=" + (base / "data").string(),
            "XDG_CACHE_HOME=" + (base / "cache").string(), "XDG_CONFIG_HOME=" + (base / "config").string()};
}

}  // namespace brimvale::bench
