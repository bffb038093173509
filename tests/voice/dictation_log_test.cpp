// The dictation log: its line format, the rotation at 65,537 bytes and writers racing a rotation.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "voice/dictation_log.h"

using namespace brimvale;
using namespace brimvale::voice;

namespace {

std::filesystem::path fresh_dir(const std::string& name) {
    auto dir = std::filesystem::path(::testing::TempDir()) / ("dictation_log_" + std::to_string(::getpid())) / name;
    std::filesystem::remove_all(dir);
    return dir;
}

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct UtcZone {
    UtcZone() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

}  // namespace

TEST(DictationLog, WritesLocalTimeWithMillisecondsAndTheMessageUnchanged) {
    UtcZone utc;
    auto clock = std::make_shared<ManualClock>(1'767'225'600'000 + 45'296'007);  // 2026-01-01 12:34:56.007
    const auto dir = fresh_dir("format") / "data" / "logs";
    DictationLog log(dir, clock);
    log.append("shortcut start state=Idle");
    log.append("two\nlines");
    EXPECT_EQ(read(dir / "dictation.log"),
              "2026-01-01 12:34:56.007 shortcut start state=Idle\n2026-01-01 12:34:56.007 two\nlines\n");
    EXPECT_EQ(dictation_log_timestamp(1'767'225'600'999), "2026-01-01 00:00:00.999");
    EXPECT_EQ(dictation_log_timestamp(-1), "1969-12-31 23:59:59.999");
}

TEST(DictationLog, RotatesOnlyFromTheFirstByteOverSixtyFourKibibytes) {
    auto clock = std::make_shared<ManualClock>();
    for (const std::uintmax_t size : {std::uintmax_t{65'536}, std::uintmax_t{65'537}}) {
        const auto dir = fresh_dir("rotate" + std::to_string(size));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "dictation.log", std::ios::binary) << std::string(size, 'x');
        std::ofstream(dir / "dictation.old.log", std::ios::binary) << "older";
        DictationLog(dir, clock).append("next");
        const bool rotated = size == 65'537;
        EXPECT_EQ(std::filesystem::file_size(dir / "dictation.old.log"), rotated ? size : 5) << size;
        EXPECT_EQ(std::filesystem::file_size(dir / "dictation.log"), (rotated ? 0 : size) + 29) << size;
    }
}

TEST(DictationLog, WritersRacingARotationLoseNoLine) {
    const auto dir = fresh_dir("race");
    DictationLog log(dir, std::make_shared<ManualClock>());
    const std::string message(100, 'm');
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 400; ++i) log.append(message);
        });
    for (auto& w : writers) w.join();
    // Lines of 125 bytes: every rotation moves exactly 525 of them aside, and 1600 = 3 x 525 + 25.
    auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    EXPECT_EQ(lines(read(dir / "dictation.old.log")), 525);
    EXPECT_EQ(lines(read(dir / "dictation.log")), 25);
}

TEST(DictationLog, AnUnwritableFolderIsIgnored) {
    const auto dir = fresh_dir("blocked");
    std::filesystem::create_directories(dir.parent_path());
    std::ofstream(dir) << "a file where the folder should be";
    DictationLog(dir / "logs", std::make_shared<ManualClock>()).append("lost");
    DictationLog({}, std::make_shared<ManualClock>()).append("nowhere");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir));
}
