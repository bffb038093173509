// Listing a folder and finding items by name, on real trees.
#include "tools/files/listing.h"

#include <regex>

#include "file_tree.h"

namespace files_test {
namespace {

std::vector<std::string> paths_in(const std::string& answer, const char* key) {
    std::vector<std::string> out;
    const auto parsed = brimvale::Json::parse(answer);
    for (const auto& e : parsed[key]) out.push_back(e["path"]);
    return out;
}

TEST_F(FileTree, ListsFoldersFirstInCaseInsensitiveOrder) {
    for (int i = 0; i < 70; ++i) write("Downloads/" + std::string(i % 2 ? "F" : "f") + std::to_string(100 + i) + ".txt");
    for (const char* f : {"beta", "Alpha", "gamma", "Delta", ".hidden"}) folder(std::string("Downloads/") + f);
    write("Downloads/Desktop.INI");
    auto answer = call("list_folder", R"({"path":"downloads"})");
    auto j = brimvale::Json::parse(answer);
    EXPECT_EQ(j["total"], 75);
    auto paths = paths_in(answer, "items");
    ASSERT_EQ(paths.size(), 60u);
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 7),
              (std::vector<std::string>{"Downloads/.hidden", "Downloads/Alpha", "Downloads/beta", "Downloads/Delta",
                                        "Downloads/gamma", "Downloads/f100.txt", "Downloads/F101.txt"}));
    EXPECT_EQ(paths.back(), "Downloads/f154.txt");
}

TEST_F(FileTree, DescribesEachEntry) {
    set_mtime(write("Music/empty.mp3", ""), 1'780'000'000);
    set_mtime(write("Music/one.mp3", std::string(1024, 'a')), 1'780'000'000);
    set_mtime(write("Music/two.mp3", std::string(1025, 'a')), 1'780'000'000);
    set_mtime(folder("Music/Albums"), 1'780'000'060);
    fs::create_symlink(home / "Music/one.mp3", home / "Music/link.mp3");
    fs::create_symlink(outside / "gone", home / "Music/dangling");
    EXPECT_EQ(call("list_folder", R"({"path":"Music"})"),
              R"({"items":[)"
              R"({"kind":"folder","modified":"2026-05-28 20:27","path":"Music/Albums","size_kb":null},)"
              R"({"kind":"file","modified":"2026-05-28 20:26","path":"Music/empty.mp3","size_kb":0},)"
              R"({"kind":"file","modified":"2026-05-28 20:26","path":"Music/link.mp3","size_kb":null},)"
              R"({"kind":"file","modified":"2026-05-28 20:26","path":"Music/one.mp3","size_kb":1},)"
              R"({"kind":"file","modified":"2026-05-28 20:26","path":"Music/two.mp3","size_kb":2}],)"
              R"("ok":true,"total":6})");
}

TEST_F(FileTree, ListingRefusals) {
    write("Documents/a.txt");
    EXPECT_EQ(call("list_folder", R"({"path":"Documents/a.txt"})"), R"({"error":"that is not a folder","ok":false})");
    EXPECT_EQ(call("list_folder", R"({"path":" Documents/Nope "})"),
              R"({"error":"nothing exists at Documents/Nope","ok":false})");
    EXPECT_EQ(call("list_folder", R"({"path":42})"), R"({"error":"a required path is missing or too long","ok":false})");
}

TEST_F(FileTree, FindsEveryWordInAnyOrderAndCase) {
    set_mtime(write("Documents/2026 tax return.pdf"), 300);
    set_mtime(write("Downloads/Return of TAXES"), 200);
    set_mtime(write("Desktop/taxreturn.pdf"), 200);  // same time: walk order (Desktop first)
    set_mtime(write("Documents/tax 2026.pdf"), 400);
    EXPECT_EQ(paths_in(call("find_files", R"({"name":"Tax  Return"})"), "matches"),
              (std::vector<std::string>{"Documents/2026 tax return.pdf", "Desktop/taxreturn.pdf", "Downloads/Return of TAXES"}));
    EXPECT_EQ(call("find_files", R"({"name":"tax","within":"Documents/tax 2026.pdf"})"), R"({"matches":[],"ok":true})");
    EXPECT_EQ(paths_in(call("find_files", R"({"name":"tax","within":"  "})"), "matches").size(), 4u);
    const std::string not_allowed = R"({"error":"that path is not allowed","ok":false})";
    EXPECT_EQ(call("find_files", R"({"name":")" + std::string(101, 'a') + R"("})"), not_allowed);
    EXPECT_EQ(call("find_files", R"({"name":"\u2003"})"),
              R"({"error":"a required text value is missing or too long","ok":false})");
}

TEST_F(FileTree, WalkSkipsLinksHiddenAndToolFoldersAndStopsAtDepth) {
    write("Documents/a/b/c/d/e/f/x-seven.txt");
    write("Documents/a/b/c/d/e/f/x-g/x-eight.txt");
    write("Documents/node_modules/x-in-modules.txt");
    write("Documents/AppData/x-in-appdata.txt");
    write("Documents/.config/x-in-config.txt");
    folder("Documents/x-folder");
    std::ofstream(outside / "x-outside.txt") << "o";
    fs::create_directory_symlink(outside, home / "Documents/x-link");
    fs::create_directory_symlink(home / "Documents/a", home / "Pictures/loop");
    auto found = paths_in(call("find_files", R"({"name":"X-"})"), "matches");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Documents/a/b/c/d/e/f/x-g", "Documents/a/b/c/d/e/f/x-seven.txt",
                                               "Documents/x-folder"}));
    // Such folders can still match by their own names.
    EXPECT_EQ(paths_in(call("find_files", R"({"name":"modules"})"), "matches"),
              (std::vector<std::string>{"Documents/node_modules"}));
}

TEST_F(FileTree, WalkEndsAfter25000Entries) {
    write("Desktop/needle-top.txt");
    write("Desktop/bulk/sub/needle-deep.txt");
    for (int i = 0; i < 25'000; ++i) std::ofstream(home / "Desktop/bulk" / std::to_string(i));
    // Desktop (2) + bulk (25,001) pass the limit before bulk/sub is read.
    EXPECT_EQ(paths_in(call("find_files", R"({"name":"needle"})"), "matches"),
              (std::vector<std::string>{"Desktop/needle-top.txt"}));
    for (int i = 0; i < 10; ++i) fs::remove(home / "Desktop/bulk" / std::to_string(i));
    EXPECT_EQ(paths_in(call("find_files", R"({"name":"needle"})"), "matches").size(), 2u);
    EXPECT_EQ(brimvale::Json::parse(call("list_folder", R"({"path":"Desktop/bulk"})"))["total"], 24'991);
}

TEST_F(FileTree, FindAnswersAtMostFifteenNewestFirst) {
    for (int i = 0; i < 20; ++i) set_mtime(write("Videos/clip" + std::to_string(i) + ".mp4"), 1000 + i);
    auto found = paths_in(call("find_files", R"({"name":"clip"})"), "matches");
    ASSERT_EQ(found.size(), 15u);
    EXPECT_EQ(found.front(), "Videos/clip19.mp4");
    EXPECT_EQ(found.back(), "Videos/clip5.mp4");
}

}  // namespace
}  // namespace files_test
