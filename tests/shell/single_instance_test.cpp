#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "shell/single_instance.h"

namespace brimvale::shell {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/brimvale-si-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(SingleInstanceTest, ASecondStartHandsOverItsArguments) {
    TempDir dir;
    auto first = SingleInstance::acquire(dir.path, "app.test", {});
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->index(), 0u);
    auto guard = std::move(std::get<0>(*first));

    std::mutex m;
    std::condition_variable cv;
    std::optional<HandOver> got;
    guard->listen([&](HandOver h) {
        std::lock_guard lock(m);
        got = std::move(h);
        cv.notify_all();
    });

    auto second = SingleInstance::acquire(dir.path, "app.test", {{"--flag", "a b"}, "/some/where"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->index(), 1u);  // handed over
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.has_value(); }));
    EXPECT_EQ(got->args, (std::vector<std::string>{"--flag", "a b"}));
    EXPECT_EQ(got->working_dir, "/some/where");
    lock.unlock();

    // Once the first instance is gone the guard can be taken again.
    guard.reset();
    auto third = SingleInstance::acquire(dir.path, "app.test", {});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->index(), 0u);
}

// A hand-over nested too deep, or with the wrong types, is ignored; the next one still arrives.
TEST(SingleInstanceTest, HostileHandOversAreIgnored) {
    TempDir dir;
    auto first = SingleInstance::acquire(dir.path, "app.test", {});
    ASSERT_TRUE(first && first->index() == 0u);
    auto guard = std::move(std::get<0>(*first));
    std::mutex m;
    std::condition_variable cv;
    std::vector<HandOver> got;
    guard->listen([&](HandOver h) {
        std::lock_guard lock(m);
        got.push_back(std::move(h));
        cv.notify_all();
    });

    const std::string nested(30'000, '[');
    for (const std::string& text : {R"({"args":)" + nested + "\n", R"({"args":)" + nested + std::string(30'000, ']') + "}\n"}) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, (dir.path / "app.test.sock").c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
        char reply[4] = {};
        EXPECT_EQ(recv(fd, reply, 3, 0), 0) << "a refused hand-over gets no answer";
        close(fd);
    }
    auto second = SingleInstance::acquire(dir.path, "app.test", {{"--ok"}, "/w"});
    ASSERT_TRUE(second && second->index() == 1u);
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !got.empty(); }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args, (std::vector<std::string>{"--ok"}));
}

TEST(SingleInstanceTest, TheFolderIsPrivateAndOurs) {
    TempDir dir;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string restore = saved ? saved : "";
    setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);

    auto folder = instance_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, dir.path / "brimvale");
    struct stat st {};
    ASSERT_EQ(stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    chmod(folder->c_str(), 0777);  // a loosened folder is tightened again
    ASSERT_TRUE(instance_folder());
    ASSERT_EQ(stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::remove_all(*folder);
    fs::create_directory(dir.path / "elsewhere");
    fs::create_directory_symlink(dir.path / "elsewhere", *folder);  // a planted link is refused
    EXPECT_FALSE(instance_folder());

    if (saved) setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace brimvale::shell
