// Recycled items land in the freedesktop Trash with valid info files, where the desktop lists them.
#include <regex>

#include "file_tree.h"
#include "support/process.h"

namespace files_test {
namespace {

using namespace std::chrono_literals;

// The desktop's trash service (gvfs) runs on a private session bus whose home is the test tree.
class Trash : public FileTree {
protected:
    void SetUp() override {
        FileTree::SetUp();
        fs::create_directories(home / ".run");
        fs::permissions(home / ".run", fs::perms::owner_all);
        m_env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + data_home.string(),
                 "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_RUNTIME_DIR=" + (home / ".run").string()};
        m_bus = std::make_unique<brimvale::testing::ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, m_env);
        auto address = m_bus->read_line(10s);
        ASSERT_TRUE(address);
        m_env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *address);
    }
    void TearDown() override {
        m_bus.reset();
        FileTree::TearDown();
    }

    // Runs gio against that bus; its output lines.
    std::vector<std::string> gio(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/gio");
        brimvale::testing::ChildProcess child(args, m_env);
        std::vector<std::string> lines;
        if (!child.started()) return lines;
        child.close_stdin();
        while (auto line = child.read_line(10s)) lines.push_back(*line);
        EXPECT_EQ(child.wait(10s), 0);
        return lines;
    }

private:
    std::vector<std::string> m_env;
    std::unique_ptr<brimvale::testing::ChildProcess> m_bus;
};

TEST_F(Trash, RecycledItemsAreListedByTheDesktop) {
    write("Documents/My Report, 100%.pdf", "report");
    write("Pictures/Holiday/beach.png", "png");
    write("Downloads/dup.txt", "one");
    EXPECT_EQ(call("recycle_items", R"({"paths":["Documents/my report, 100%.pdf","Pictures/Holiday","Downloads/dup.txt",)"
                                    R"("downloads/DUP.txt"]})"),
              R"({"ok":true,"sent_to_recycle_bin":3})");
    write("Downloads/dup.txt", "two");
    EXPECT_EQ(call("recycle_items", R"({"paths":["Downloads/dup.txt"]})"), R"({"ok":true,"sent_to_recycle_bin":1})");
    EXPECT_FALSE(there(home / "Documents/My Report, 100%.pdf"));

    const std::string info = read(data_home / "Trash/info/My Report, 100%.pdf.trashinfo");
    const std::string docs = fs::canonical(home / "Documents").string();
    EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + std::regex_replace(docs, std::regex("[.+]"), "\\$&") +
                                                  "/My%20Report%2C%20100%25\\.pdf\n"
                                                  "DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
        << info;
    EXPECT_EQ(read(data_home / "Trash/files/dup.txt"), "one");
    EXPECT_EQ(read(data_home / "Trash/files/dup.txt.2"), "two");

    auto listed = gio({"trash", "--list"});
    std::sort(listed.begin(), listed.end());
    const std::string dl = fs::canonical(home / "Downloads").string();
    const std::string pics = fs::canonical(home / "Pictures").string();
    EXPECT_EQ(listed, (std::vector<std::string>{"trash:///Holiday\t" + pics + "/Holiday",
                                                "trash:///My%20Report,%20100%25.pdf\t" + docs + "/My Report, 100%.pdf",
                                                "trash:///dup.txt\t" + dl + "/dup.txt",
                                                "trash:///dup.txt.2\t" + dl + "/dup.txt"}));

    // The program itself never restores; the desktop's file manager does.
    EXPECT_EQ(call("undo_file_change"),
              R"({"error":"items sent to the Recycle Bin can be restored from the Recycle Bin","ok":false})");
    EXPECT_EQ(call("undo_file_change"),
              R"({"error":"items sent to the Recycle Bin can be restored from the Recycle Bin","ok":false})");
}

TEST_F(Trash, ANewerChangeReplacesTheRecycleRecord) {
    write("Documents/a.txt");
    write("Documents/b.txt");
    call("recycle_items", R"({"paths":["Documents/a.txt"]})");
    call("rename_item", R"({"path":"Documents/b.txt","new_name":"c.txt"})");
    EXPECT_EQ(call("undo_file_change"), R"({"done":"renamed back to Documents/b.txt","ok":true})");
}

}  // namespace
}  // namespace files_test
