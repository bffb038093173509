// Finding a name in a tree of 25,000 entries, beside `find -iname` over the same tree.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/files/listing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace brimvale::tools::files;

// 50 folders of 499 files each: 25,000 entries below Documents, a few of them named like the query.
struct Tree {
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "brimvale-find-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root = pattern;
        const fs::path docs = root / "Documents";
        for (int d = 0; d < 50; ++d) {
            const fs::path dir = docs / ("Folder " + std::to_string(d));
            fs::create_directories(dir);
            for (int f = 0; f < 499; ++f) {
                std::string name = (f == 250 && d % 10 == 0) ? "Tax Return " + std::to_string(d) + ".pdf"
                                                              : "document " + std::to_string(f) + ".txt";
                std::ofstream(dir / name);
            }
        }
        roots = build_file_tool_roots({{"Documents", docs}});
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    MainFolders roots;
};

Tree& tree() {
    static Tree t;
    return t;
}

void BM_FindFiles25k(benchmark::State& state) {
    auto& t = tree();
    for (auto _ : state) {
        auto found = find_matching_entries(t.roots, "tax return", std::nullopt);
        if (!found || found->size() != 5) state.SkipWithError("unexpected matches");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindFiles25k)->Unit(benchmark::kMillisecond);

// The reference: the system's find over the same tree, its output discarded.
void BM_FindInameReference25k(benchmark::State& state) {
    auto& t = tree();
    const std::string dir = (t.root / "Documents").string();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"find", dir.c_str(), "-iname", "*tax return*", nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("find did not start");
            break;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_FindInameReference25k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
