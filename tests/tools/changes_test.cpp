// Every change and its undo on a real tree: nothing overwritten, links acted on as themselves.
#include "tools/files/changes.h"

#include <functional>
#include <thread>

#include "file_tree.h"

namespace files_test {
namespace {

std::string error(const std::string& text) { return R"({"error":")" + text + R"(","ok":false})"; }
std::string exists_error(const std::string& name) {
    return error("something named " + name + " already exists there, nothing was overwritten");
}
const std::string kLocked = error("a main folder such as Desktop or Downloads cannot be changed");
const std::string kNothing = error("there is nothing to undo");
const std::string kWindows = error("Windows could not complete that");
const std::string kOutsideFolders = error("paths must start with Desktop, Documents, Downloads, Pictures, Music or Videos");

// Real file operations with a step run just before each one, between the tools' checks and the act.
class HookedOps final : public brimvale::platform::FileOps {
public:
    HookedOps(std::shared_ptr<FileOps> real, std::function<void()> before) : m_real(std::move(real)), m_before(std::move(before)) {}
    using Outcome = brimvale::platform::FileOpOutcome;
    Outcome move(const std::vector<std::string>& i, const std::string& d) override { return m_before(), m_real->move(i, d); }
    Outcome copy(const std::vector<std::string>& i, const std::string& d) override { return m_before(), m_real->copy(i, d); }
    Outcome rename(const std::string& i, const std::string& n) override { return m_before(), m_real->rename(i, n); }
    Outcome recycle(const std::vector<std::string>& i) override { return m_before(), m_real->recycle(i); }

private:
    std::shared_ptr<FileOps> m_real;
    std::function<void()> m_before;
};

TEST_F(FileTree, CreateFolderAndUndo) {
    write("Documents/report.pdf");
    fs::create_symlink(outside / "gone", home / "Documents/dangling");
    EXPECT_EQ(call("create_folder", R"({"path":"Documents/Taxes 2026"})"), R"({"created":"Documents/Taxes 2026","ok":true})");
    EXPECT_TRUE(fs::is_directory(home / "Documents/Taxes 2026"));
    EXPECT_EQ(call("undo_file_change"), R"({"done":"removed the empty folder Documents/Taxes 2026","ok":true})");
    EXPECT_FALSE(there(home / "Documents/Taxes 2026"));
    EXPECT_EQ(call("undo_file_change"), kNothing);

    EXPECT_EQ(call("create_folder", R"({"path":"Documents/Missing/Taxes"})"), error("nothing exists at Documents/Missing/Taxes"));
    EXPECT_EQ(call("create_folder", R"({"path":"documents"})"), kLocked);
    EXPECT_EQ(call("create_folder", R"({"path":"Documents/report.pdf/Sub"})"), kOutsideFolders);
    EXPECT_EQ(call("create_folder", R"({"path":"Documents/REPORT.pdf"})"), exists_error("REPORT.pdf"));
    EXPECT_EQ(call("create_folder", R"({"path":"Documents/dangling"})"), exists_error("dangling"));
    EXPECT_FALSE(there(outside / "gone"));

    // A folder that is no longer empty stays, and the record is gone.
    EXPECT_EQ(call("create_folder", R"({"path":"Documents/Keep"})"), R"({"created":"Documents/Keep","ok":true})");
    write("Documents/Keep/note.txt");
    EXPECT_EQ(call("undo_file_change"), kWindows);
    EXPECT_TRUE(there(home / "Documents/Keep/note.txt"));
    EXPECT_EQ(call("undo_file_change"), kNothing);
}

TEST_F(FileTree, MoveChecksEveryTargetBeforeMovingAnything) {
    write("Downloads/report.pdf", "new");
    write("Documents/REPORT.PDF", "old");
    write("Downloads/a/notes.txt");
    write("Desktop/notes.txt");
    write("Downloads/keep.txt");
    write("Documents/Projects/plan.txt");
    folder("Documents/Projects/Old");
    folder("Documents/ProjectsOld");
    const std::string move = "move_items";
    EXPECT_EQ(call(move, R"({"paths":["Downloads/report.pdf"],"destination":"Documents"})"), exists_error("report.pdf"));
    EXPECT_EQ(call(move, R"({"paths":["Downloads/keep.txt"],"destination":"Downloads"})"), exists_error("keep.txt"));
    EXPECT_EQ(call(move, R"({"paths":["Downloads/a/notes.txt","Desktop/notes.txt"],"destination":"Music"})"),
              exists_error("notes.txt"));
    EXPECT_EQ(call(move, R"({"paths":["Documents/Projects"],"destination":"Documents/Projects/Old"})"),
              error("a folder cannot be moved or copied into itself"));
    EXPECT_EQ(call(move, R"({"paths":["Documents"],"destination":"Music"})"), kLocked);
    EXPECT_EQ(call(move, R"({"paths":["Downloads/keep.txt"],"destination":"Downloads/keep.txt"})"), error("that is not a folder"));
    EXPECT_EQ(read(home / "Documents/REPORT.PDF"), "old");
    EXPECT_TRUE(there(home / "Downloads/a/notes.txt"));
    EXPECT_TRUE(there(home / "Desktop/notes.txt"));
    EXPECT_EQ(call("undo_file_change"), kNothing);

    EXPECT_EQ(call(move, R"({"paths":["Documents/Projects"],"destination":"Documents/ProjectsOld"})"),
              R"({"now_at":["Documents/ProjectsOld/Projects"],"ok":true,"undo":"undo_file_change can move them back"})");
}

TEST_F(FileTree, MoveThreeAndUndo) {
    write("Downloads/a.txt", "a");
    write("Desktop/b.txt", "b");
    write("Documents/c.txt", "c");
    folder("Documents/Inbox");
    EXPECT_EQ(call("move_items", R"({"paths":["Downloads/a.txt","desktop/B.TXT","Documents/c.txt","Downloads/A.txt"],)"
                                 R"("destination":"Documents/Inbox"})"),
              R"({"now_at":["Documents/Inbox/a.txt","Documents/Inbox/b.txt","Documents/Inbox/c.txt"],"ok":true,)"
              R"("undo":"undo_file_change can move them back"})");
    EXPECT_EQ(call("undo_file_change"), R"({"done":"moved 3 item(s) back","ok":true})");
    EXPECT_EQ(read(home / "Downloads/a.txt"), "a");
    EXPECT_EQ(read(home / "Desktop/b.txt"), "b");
    EXPECT_EQ(read(home / "Documents/c.txt"), "c");

    // Something at the second old place stops the undo there; the first is already back.
    call("move_items", R"({"paths":["Downloads/a.txt","Desktop/b.txt","Documents/c.txt"],"destination":"Documents/Inbox"})");
    fs::create_symlink(outside / "gone", home / "Desktop/B.txt");
    EXPECT_EQ(call("undo_file_change"), exists_error("Desktop/b.txt"));
    EXPECT_TRUE(there(home / "Downloads/a.txt"));
    EXPECT_EQ(read(home / "Documents/Inbox/b.txt"), "b");
    EXPECT_EQ(read(home / "Documents/Inbox/c.txt"), "c");
    EXPECT_EQ(call("undo_file_change"), kNothing);
}

TEST_F(FileTree, CopyAndUndoSendsTheRemainingCopiesToTheTrash) {
    write("Documents/a.txt", "a");
    fs::create_symlink(outside / "target.txt", home / "Documents/link.txt");
    std::ofstream(outside / "target.txt") << "outside";
    write("Music/x/keep.mp3", "m");
    EXPECT_EQ(call("copy_items", R"({"paths":["Documents/a.txt","Documents/link.txt","Music/x"],"destination":"Pictures"})"),
              R"({"copies":["Pictures/a.txt","Pictures/link.txt","Pictures/x"],"ok":true})");
    EXPECT_EQ(read(home / "Pictures/a.txt"), "a");
    EXPECT_EQ(read(home / "Pictures/x/keep.mp3"), "m");
    EXPECT_TRUE(fs::is_symlink(home / "Pictures/link.txt"));  // the link, not what it points at
    fs::remove(home / "Pictures/a.txt");
    EXPECT_EQ(call("undo_file_change"), R"({"done":"sent 2 copy(ies) to the Recycle Bin","ok":true})");
    EXPECT_FALSE(there(home / "Pictures/link.txt"));
    EXPECT_FALSE(there(home / "Pictures/x"));
    EXPECT_EQ(read(outside / "target.txt"), "outside");
    EXPECT_EQ(read(home / "Music/x/keep.mp3"), "m");
    EXPECT_TRUE(there(data_home / "Trash/files/x/keep.mp3"));
}

TEST_F(FileTree, RenameAndUndo) {
    write("Documents/report.pdf", "r");
    write("Documents/notes.txt");
    EXPECT_EQ(call("rename_item", R"({"path":"Documents/report.pdf","new_name":"notes.TXT"})"), exists_error("notes.TXT"));
    EXPECT_EQ(call("rename_item", R"({"path":"Documents/report.pdf","new_name":"a/b.txt"})"),
              error("that name is not allowed in Windows"));
    EXPECT_EQ(call("rename_item", R"({"path":"Music","new_name":"Tunes"})"), kLocked);
    EXPECT_EQ(call("rename_item", R"({"path":"Documents/report.pdf","new_name":"Report.pdf"})"),
              R"({"now_at":"Documents/Report.pdf","ok":true})");
    EXPECT_EQ(call("undo_file_change"), R"({"done":"renamed back to Documents/report.pdf","ok":true})");
    EXPECT_EQ(read(home / "Documents/report.pdf"), "r");

    // The undo looks at the old name first and never replaces what appeared there.
    EXPECT_EQ(call("rename_item", R"({"path":"Documents/report.pdf","new_name":"final.pdf"})"),
              R"({"now_at":"Documents/final.pdf","ok":true})");
    write("Documents/report.pdf", "newcomer");
    EXPECT_EQ(call("undo_file_change"), exists_error("Documents/report.pdf"));
    EXPECT_EQ(read(home / "Documents/report.pdf"), "newcomer");
    EXPECT_EQ(read(home / "Documents/final.pdf"), "r");
    EXPECT_EQ(call("undo_file_change"), kNothing);
}

TEST_F(FileTree, RenamingToItsOwnNameSucceedsAndMovesNothing) {
    write("Documents/report.pdf", "r");
    write("Documents/Trips/plan.txt", "p");
    struct Case {
        const char* args;
        const char* now_at;
        fs::path kept;
    };
    for (const Case& c : {Case{R"({"path":"Documents/report.pdf","new_name":"report.pdf"})", "Documents/report.pdf",
                               home / "Documents/report.pdf"},
                          Case{R"({"path":"documents/TRIPS","new_name":"Trips"})", "Documents/Trips",
                               home / "Documents/Trips/plan.txt"}}) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(call("rename_item", c.args), std::string(R"({"now_at":")") + c.now_at + R"(","ok":true})");
        EXPECT_TRUE(there(c.kept));
        EXPECT_EQ(call("undo_file_change"), std::string(R"({"done":"renamed back to )") + c.now_at + R"(","ok":true})");
        EXPECT_TRUE(there(c.kept));
    }
    EXPECT_EQ(read(home / "Documents/report.pdf"), "r");
    EXPECT_FALSE(there(data_home / "Trash"));
}

TEST_F(FileTree, AFailedChangeKeepsTheLastSuccessfulOne) {
    write("Downloads/a.txt");
    write("Documents/b.txt");
    call("move_items", R"({"paths":["Downloads/a.txt"],"destination":"Documents"})");
    EXPECT_EQ(call("rename_item", R"({"path":"Documents/a.txt","new_name":"b.txt"})"), exists_error("b.txt"));
    EXPECT_EQ(call("undo_file_change"), R"({"done":"moved 1 item(s) back","ok":true})");
    EXPECT_TRUE(there(home / "Downloads/a.txt"));
}

TEST_F(FileTree, FoldersHoldingAMainFolderAreLocked) {
    fs::remove(home / "Music");
    folder("Documents/Media/Music");
    m_folders[4].path = home / "Documents/Media/Music";
    write("Documents/Media/Music/song.mp3");
    EXPECT_EQ(call("move_items", R"({"paths":["Documents/Media"],"destination":"Pictures"})"), kLocked);
    EXPECT_EQ(call("copy_items", R"({"paths":["Documents/Media"],"destination":"Pictures"})"), kLocked);
    EXPECT_EQ(call("recycle_items", R"({"paths":["Documents/Media"]})"), kLocked);
    EXPECT_EQ(call("recycle_items", R"({"paths":["Documents/Media/Music"]})"), kLocked);
    EXPECT_EQ(call("rename_item", R"({"path":"Documents/Media","new_name":"Stuff"})"), kLocked);
    EXPECT_TRUE(there(home / "Documents/Media/Music/song.mp3"));
    // Music inside another main folder is still a valid place to move into; Documents names it first.
    write("Downloads/b.mp3");
    EXPECT_EQ(call("move_items", R"({"paths":["Downloads/b.mp3"],"destination":"Music"})"),
              R"({"now_at":["Documents/Media/Music/b.mp3"],"ok":true,"undo":"undo_file_change can move them back"})");
}

TEST_F(FileTree, ChangesActOnTheLinkNamedNotItsTarget) {
    std::ofstream(outside / "secret.txt") << "s";
    fs::create_symlink(outside / "secret.txt", home / "Documents/secret-link");
    fs::create_directory_symlink(outside, home / "Documents/escape");
    EXPECT_EQ(call("move_items", R"({"paths":["Documents/secret-link"],"destination":"Music"})"),
              R"({"now_at":["Music/secret-link"],"ok":true,"undo":"undo_file_change can move them back"})");
    EXPECT_TRUE(fs::is_symlink(home / "Music/secret-link"));
    EXPECT_EQ(read(outside / "secret.txt"), "s");
    // The parent is made canonical and must stay inside.
    EXPECT_EQ(call("move_items", R"({"paths":["Documents/escape/secret.txt"],"destination":"Music"})"), kOutsideFolders);
    EXPECT_EQ(call("recycle_items", R"({"paths":["Documents/escape"]})"), R"({"ok":true,"sent_to_recycle_bin":1})");
    EXPECT_EQ(read(outside / "secret.txt"), "s");
    EXPECT_TRUE(fs::is_symlink(data_home / "Trash/files/escape"));
}

TEST_F(FileTree, AFileSwappedForALinkBeforeTheActMovesOnlyTheLink) {
    std::ofstream(outside / "precious.txt") << "p";
    write("Documents/a.txt", "a");
    write("Documents/b.txt", "b");
    const fs::path a = home / "Documents/a.txt";
    ops = std::make_shared<HookedOps>(brimvale::platform::make_posix_file_ops(data_home), [&] {
        if (!fs::is_symlink(a)) {
            fs::remove(a);
            fs::create_symlink(outside / "precious.txt", a);
        }
    });
    EXPECT_EQ(call("move_items", R"({"paths":["Documents/a.txt"],"destination":"Pictures"})"),
              R"({"now_at":["Pictures/a.txt"],"ok":true,"undo":"undo_file_change can move them back"})");
    EXPECT_TRUE(fs::is_symlink(home / "Pictures/a.txt"));
    EXPECT_EQ(read(outside / "precious.txt"), "p");

    // A copy copies the link as a link; recycling trashes the link alone.
    fs::remove(a);
    write("Documents/a.txt", "again");
    EXPECT_EQ(call("copy_items", R"({"paths":["Documents/a.txt"],"destination":"Videos"})"),
              R"({"copies":["Videos/a.txt"],"ok":true})");
    EXPECT_TRUE(fs::is_symlink(home / "Videos/a.txt"));
    fs::remove(a);
    write("Documents/a.txt", "third");
    EXPECT_EQ(call("recycle_items", R"({"paths":["Documents/a.txt"]})"), R"({"ok":true,"sent_to_recycle_bin":1})");
    EXPECT_EQ(read(outside / "precious.txt"), "p");
}

TEST_F(FileTree, ATargetThatAppearsBeforeTheActIsNotReplaced) {
    write("Documents/a.txt", "mine");
    write("Documents/r.txt", "renamed");
    ops = std::make_shared<HookedOps>(brimvale::platform::make_posix_file_ops(data_home), [&] {
        std::ofstream(home / "Pictures/a.txt") << "theirs";
        std::ofstream(home / "Documents/s.txt") << "theirs";
    });
    EXPECT_EQ(call("move_items", R"({"paths":["Documents/a.txt"],"destination":"Pictures"})"), kWindows);
    fs::remove(home / "Pictures/a.txt");
    EXPECT_EQ(call("copy_items", R"({"paths":["Documents/a.txt"],"destination":"Pictures"})"), kWindows);
    fs::remove(home / "Documents/s.txt");
    EXPECT_EQ(call("rename_item", R"({"path":"Documents/r.txt","new_name":"s.txt"})"), kWindows);
    EXPECT_EQ(read(home / "Pictures/a.txt"), "theirs");
    EXPECT_EQ(read(home / "Documents/s.txt"), "theirs");
    EXPECT_EQ(read(home / "Documents/a.txt"), "mine");
    EXPECT_EQ(read(home / "Documents/r.txt"), "renamed");
    EXPECT_EQ(call("undo_file_change"), kNothing);
}

TEST_F(FileTree, TheLastChangeLockIsFreeDuringEveryFileOperation) {
    write("Documents/a.txt");
    int checked = 0;
    ops = std::make_shared<HookedOps>(brimvale::platform::make_posix_file_ops(data_home), [&] {
        bool free = false;
        std::thread([&] { free = tools().last_change.lock_is_free(); }).join();
        EXPECT_TRUE(free);
        ++checked;
    });
    call("move_items", R"({"paths":["Documents/a.txt"],"destination":"Music"})");
    call("undo_file_change");
    call("copy_items", R"({"paths":["Documents/a.txt"],"destination":"Music"})");
    call("undo_file_change");
    call("rename_item", R"({"path":"Documents/a.txt","new_name":"b.txt"})");
    call("undo_file_change");
    call("recycle_items", R"({"paths":["Documents/a.txt"]})");
    EXPECT_EQ(checked, 7);
}

TEST_F(FileTree, ArgumentRefusals) {
    write("Documents/a.txt");
    struct Case {
        std::string tool, args, answer;
    };
    const Case cases[] = {
        {"move_items", R"({"paths":"Documents/a.txt","destination":7})", error("a list of paths is required")},
        {"move_items", R"({"paths":[],"destination":"Music"})", error("give between 1 and 50 paths")},
        {"move_items", R"({"paths":[1],"destination":"Music"})", error("one of the paths is missing or too long")},
        {"copy_items", R"({"paths":["Documents/a.txt","  "]})", error("one of the paths is missing or too long")},
        {"move_items", R"({"paths":["Documents/a.txt"]})", error("a required path is missing or too long")},
        {"rename_item", R"({"path":"Documents/a.txt"})", error("a required text value is missing or too long")},
        {"recycle_items", "[]", error("a list of paths is required")},
        {"Move_items", "{}", error("that action is not available")},
        {"undo_file_change", "[1]", kNothing},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.tool, c.args), c.answer) << c.tool << " " << c.args;
    std::string many = R"({"destination":"Music","paths":[)";
    for (int i = 0; i < 51; ++i) many += std::string(i ? "," : "") + R"("Documents/a.txt")";
    EXPECT_EQ(call("move_items", many + "]}"), error("give between 1 and 50 paths"));
    EXPECT_TRUE(there(home / "Documents/a.txt"));
}

}  // namespace
}  // namespace files_test
