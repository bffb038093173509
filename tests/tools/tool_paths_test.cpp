// Tool paths: parsing, resolving by exact and then case-insensitive names, and containment.
#include "tools/files/tool_paths.h"

#include "file_tree.h"

namespace files_test {
namespace {

const std::string kOutside = "paths must start with Desktop, Documents, Downloads, Pictures, Music or Videos";
const std::string kNotAllowed = "that path is not allowed";

std::string resolved(const FileToolState& s, const std::string& text) {
    auto r = resolve_existing(s.main_folders, text);
    return r ? tool_path_of(s.main_folders, *r) : r.error().message();
}

TEST_F(FileTree, ResolvesToolPathsToTheItemsOnDisk) {
    write("Downloads/Report.PDF");
    write("Documents/Taxes/return.pdf");
    write("Documents/con-notes.txt");
    fs::create_directory_symlink(home / "Pictures", home / "Documents/pics");
    fs::create_directory_symlink(outside, home / "Documents/escape");
    fs::create_symlink(outside / "gone", home / "Documents/dangling");
    std::ofstream(outside / "secret.txt") << "s";
    // "Documents/" + 195 + "/" + 190 + ".txt" is 400 characters.
    const std::string long_name = std::string(195, 'a') + "/" + std::string(190, 'b');
    write("Documents/" + long_name + ".txt");
    auto& s = tools();

    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"downloads\\Report.PDF", "Downloads/Report.PDF"},
        {"  Downloads/report.pdf \u3000", "Downloads/Report.PDF"},
        {"/Downloads//Report.PDF/", "Downloads/Report.PDF"},
        {"documents/TAXES/RETURN.pdf", "Documents/Taxes/return.pdf"},
        {"Music", "Music"},
        {"Music/", "Music"},
        {"Documents/pics", "Pictures"},  // a link into another main folder
        {"Documents/escape/secret.txt", kOutside},
        {"Documents/escape", kOutside},
        {"Documents/dangling", "nothing exists at Documents/dangling"},
        {"C:\\Users\\me\\Documents\\a.txt", kOutside},
        {"\\\\server\\share\\a.txt", kOutside},
        {"Document/a.txt", kOutside},
        {"Photos/..", kOutside},
        {"Pictures/..", kNotAllowed},
        {"   ", kNotAllowed},
        {"//", kNotAllowed},
        {"Documents/../Desktop/a.txt", kNotAllowed},
        {"Documents/./a.txt", kNotAllowed},
        {"Documents/a:b.txt", kNotAllowed},
        {"Documents/con.txt", kNotAllowed},
        {"Documents/report.pdf.", kNotAllowed},
        {"Documents/ lead.txt", kNotAllowed},
        {"Documents/a\tb", kNotAllowed},
        {"Documents/missing.txt", "nothing exists at Documents/missing.txt"},
        {" documents\\missing.txt ", "nothing exists at documents\\missing.txt"},
        {"Documents/con-notes.txt", "Documents/con-notes.txt"},
        {"Documents/" + long_name + ".txt", "Documents/" + long_name + ".txt"},
        {"Documents/" + long_name + "b.txt", kNotAllowed},  // 401 characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(resolved(s, c.text), c.expected);
    }
}

TEST_F(FileTree, CaseInsensitiveMatchMustBeUnique) {
    write("Documents/Notes.txt", "upper");
    write("Documents/notes.txt", "lower");
    write("Documents/only.TXT");
    auto& s = tools();
    EXPECT_EQ(resolved(s, "Documents/Notes.txt"), "Documents/Notes.txt");  // exact names first
    EXPECT_EQ(resolved(s, "Documents/notes.txt"), "Documents/notes.txt");
    EXPECT_EQ(resolved(s, "Documents/NOTES.TXT"), "nothing exists at Documents/NOTES.TXT");
    EXPECT_EQ(resolved(s, "Documents/ONLY.txt"), "Documents/only.TXT");
}

TEST_F(FileTree, MissingOrRedirectedMainFolders) {
    fs::remove(home / "Videos");
    fs::remove(home / "Desktop");
    fs::create_directory_symlink(home / "Documents", home / "Desktop");  // Desktop redirected into Documents
    write("Documents/a.txt");
    auto& s = tools();
    ASSERT_EQ(s.main_folders.size(), 5u);
    EXPECT_EQ(resolved(s, "Videos/a.txt"), kOutside);
    EXPECT_EQ(resolved(s, "Videos"), kOutside);
    // Both labels reach the folder; the first in the list names it.
    EXPECT_EQ(resolved(s, "Documents/a.txt"), "Desktop/a.txt");
    EXPECT_TRUE(is_main_folder(s.main_folders, fs::canonical(home / "Documents")));
}

// Home or a folder above it is never a main folder, however it is reached.
TEST_F(FileTree, HomeAndTheFoldersAboveItAreNeverMainFolders) {
    const fs::path linked_home = outside / "home-link";
    fs::create_directory_symlink(home, linked_home);
    fs::create_directory_symlink(home, outside / "to-home");
    struct Case {
        const char* name;
        fs::path folder;
        fs::path home;
    };
    const Case cases[] = {
        {"a link to home", outside / "to-home", home},
        {"the real home, home given through a link", home, linked_home},
        {"home given through a link, as written", linked_home, linked_home},
        {"the folder above home", home / "..", home},
        {"the root", "/", home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto roots = build_file_tool_roots({{"Documents", c.folder}, {"Music", home / "Music"}}, c.home);
        ASSERT_EQ(roots.size(), 1u);
        EXPECT_EQ(roots[0].label, "Music");
    }
    // A folder beside home or below it stays.
    EXPECT_EQ(build_file_tool_roots({{"Documents", outside}, {"Music", linked_home / "Music"}}, home).size(), 2u);
}

TEST(WindowsNames, FollowTheNameRule) {
    for (const std::string& bad : std::vector<std::string>{"COM1.txt", "lpt9", "NUL.tar.gz", "COM0", "Lpt1.tar.gz", "a<b", "x?", "a|b", "", " a",
                                  "a ", ".", "..", "end.", "tab\tin", std::string(201, 'n')})
        EXPECT_FALSE(is_valid_windows_name(bad)) << bad;
    for (const std::string& good : std::vector<std::string>{"COM10", "COMX", "CONSOLE.txt", "con-notes.txt", ".profile", "r\u00e9sum\u00e9.pdf",
                                   std::string(200, 'n')})
        EXPECT_TRUE(is_valid_windows_name(good)) << good;
}

TEST(DisplayForm, DropsOnlyTheDriveLongPathPrefix) {
    EXPECT_EQ(display_form_of("\\\\?\\C:\\Users\\me\\Music"), "C:\\Users\\me\\Music");
    EXPECT_EQ(display_form_of("\\\\?\\UNC\\server\\share\\a.txt"), "\\\\?\\UNC\\server\\share\\a.txt");
    EXPECT_EQ(display_form_of("/home/me/Music"), "/home/me/Music");
}

TEST(ToolPathOf, ComparesWholeComponents) {
    const MainFolders roots{{"Documents", "/h/Documents"}, {"Music", "/h/Music"}};
    EXPECT_EQ(tool_path_of(roots, "/h/Documents"), "Documents");
    EXPECT_EQ(tool_path_of(roots, "/h/Documents/Taxes/return.pdf"), "Documents/Taxes/return.pdf");
    EXPECT_EQ(tool_path_of(roots, "/h/DocumentsOld/x.pdf"), "x.pdf");
    EXPECT_EQ(tool_path_of(roots, "/h/Music/\xff.mp3"), "Music/\uFFFD.mp3");
    EXPECT_TRUE(is_inside_main_folder(roots, "/h/Music/a"));
    EXPECT_FALSE(is_inside_main_folder(roots, "/h/MusicBox"));
}

}  // namespace
}  // namespace files_test
