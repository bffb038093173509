#pragma once
// A temporary home with the six user folders, and the file tools over it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/linux/posix_file_ops.h"
#include "platform/sim/recording_opener.h"
#include "tools/files/file_tools.h"

namespace files_test {

namespace fs = std::filesystem;
using namespace brimvale::tools::files;

class FileTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "brimvale-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        home = m_root / "home";
        outside = m_root / "outside";
        data_home = home / ".local" / "share";
        fs::create_directories(outside);
        for (const char* label : {"Desktop", "Documents", "Downloads", "Pictures", "Music", "Videos"}) {
            fs::create_directories(home / label);
            m_folders.push_back({label, home / label});
        }
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // Builds the tools over the folders as they are now (a test may drop or move one first).
    FileToolState& tools() {
        if (!m_state) {
            m_state = std::make_unique<FileToolState>(build_file_tool_roots(m_folders),
                                                      ops ? ops : brimvale::platform::make_posix_file_ops(data_home));
        }
        return *m_state;
    }
    std::string call(const std::string& name, const std::string& args = "{}") {
        return call_file_tool(tools(), opener, name, brimvale::Json::parse(args));
    }

    fs::path write(const fs::path& rel, const std::string& content = "x") {
        fs::path p = home / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    fs::path folder(const fs::path& rel) {
        fs::create_directories(home / rel);
        return home / rel;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void set_mtime(const fs::path& p, std::time_t t) {
        const timespec times[2] = {{t, 0}, {t, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    static bool there(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0;
    }

    fs::path home, outside, data_home;
    std::vector<brimvale::platform::UserFolder> m_folders;
    std::shared_ptr<brimvale::platform::FileOps> ops;
    std::shared_ptr<brimvale::platform::sim::OpenerLog> opener_log = std::make_shared<brimvale::platform::sim::OpenerLog>();
    brimvale::platform::sim::RecordingOpener opener{opener_log};

private:
    fs::path m_root;
    std::unique_ptr<FileToolState> m_state;
};

}  // namespace files_test
