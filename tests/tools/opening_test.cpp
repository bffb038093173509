// Opening folders and passive files, and the file manager's select command line.
#include "tools/files/opening.h"

#include "file_tree.h"

namespace files_test {
namespace {

const std::string kUnsafe =
    R"({"error":"only documents, pictures, music and videos are opened by voice, for safety","ok":false})";

TEST_F(FileTree, OpensFoldersAndAllowedFilesOnly) {
    write("Documents/Report.PDF");
    write("Documents/README");
    write("Documents/.pdf");
    write("Documents/page.html");
    write("Documents/archive.tar.gz");
    write("Downloads/setup.exe");
    folder("Pictures/Holiday");
    const std::string docs = fs::canonical(home / "Documents").string();

    struct Case {
        std::string tool, path, answer, opened;
    };
    const Case cases[] = {
        {"open_file", "Documents/report.pdf", R"({"ok":true})", docs + "/Report.PDF"},
        {"open_file", "Pictures/Holiday", R"({"ok":true})", fs::canonical(home / "Pictures/Holiday").string()},
        {"open_file", "Downloads/setup.exe", kUnsafe, ""},
        {"open_file", "Documents/page.html", kUnsafe, ""},
        {"open_file", "Documents/archive.tar.gz", kUnsafe, ""},
        {"open_file", "Documents/README", kUnsafe, ""},
        {"open_file", "Documents/.pdf", kUnsafe, ""},
        {"open_file", "Downloads/missing.exe", R"({"error":"nothing exists at Downloads/missing.exe","ok":false})", ""},
        {"open_folder", "Documents", R"({"ok":true})", docs},
        {"open_folder", "Documents/Report.PDF", R"({"error":"that is not a folder","ok":false})", ""},
        {"show_in_folder", "Documents/Report.PDF", R"({"ok":true})", docs},
        {"show_in_folder", "Documents", R"({"ok":true})", fs::canonical(home).string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.path);
        const auto before = opener_log->entries().size();
        EXPECT_EQ(call(c.tool, R"({"path":")" + c.path + R"("})"), c.answer);
        const auto entries = opener_log->entries();
        if (c.opened.empty()) {
            EXPECT_EQ(entries.size(), before);
        } else {
            ASSERT_EQ(entries.size(), before + 1);
            EXPECT_EQ(entries.back().target, c.opened);
        }
    }
}

TEST_F(FileTree, AFailedOpenIsReported) {
    write("Music/song.mp3");
    opener_log->set_failing(true);
    EXPECT_EQ(call("open_file", R"({"path":"Music/song.mp3"})"),
              R"({"error":"Windows could not complete that","ok":false})");
}

TEST(SelectCommandLine, AlwaysQuotesTheSelectArgument) {
    struct Case {
        std::optional<std::string> root;
        std::string path, line;
    };
    const Case cases[] = {
        {"C:\\Windows", "C:\\Users\\me\\My Taxes\\return 2026.pdf",
         R"("C:\Windows\explorer.exe" "/select,C:\Users\me\My Taxes\return 2026.pdf")"},
        {std::nullopt, "C:\\a.pdf", R"("C:\Windows\explorer.exe" "/select,C:\a.pdf")"},
        // A comma would otherwise start a second explorer option.
        {"D:\\Win", "C:\\x,y\\a.pdf", R"("D:\Win\explorer.exe" "/select,C:\x,y\a.pdf")"},
        {"C:\\Windows", "C:\\dir\\", R"("C:\Windows\explorer.exe" "/select,C:\dir\\")"},
        {"C:\\Windows", "C:\\a\\\"b", R"("C:\Windows\explorer.exe" "/select,C:\a\\\"b")"},
    };
    for (const auto& c : cases) EXPECT_EQ(explorer_select_command_line(c.root, c.path), c.line);
}

}  // namespace
}  // namespace files_test
