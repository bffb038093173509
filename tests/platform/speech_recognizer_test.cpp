// The offline recogniser against a PulseAudio daemon started here (no hardware): espeak-ng speech
// played into a null sink whose monitor is the default source, heard live and recognised.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/speech_recognizer.h"
#include "store/temp_dir.h"
#include "support/private_pulse.h"

using namespace brimvale;
using namespace std::chrono_literals;

namespace {

int sh(const std::string& command) { return std::system(command.c_str()); }

// Words to change, drop or add to turn `heard` into `said` (word-level edit distance).
std::size_t wrong_words(const std::string& heard, const std::string& said) {
    const auto h = split_white_space(to_lower_full(heard)), s = split_white_space(said);
    std::vector<std::size_t> row(s.size() + 1);
    for (std::size_t j = 0; j <= s.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= h.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= s.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (h[i - 1] == s[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[s.size()];
}

}  // namespace

TEST(JoinTrimmedTexts, JoinsFinalsOrFallsBackToThePartial) {
    EXPECT_EQ(platform::join_trimmed_texts({" A ", "  ", "B\tC "}, "x"), "A B\tC");
    EXPECT_EQ(platform::join_trimmed_texts({" "}, "  partial "), "partial");
    platform::SpeechTranscript t;
    EXPECT_EQ(t.on_hypothesis(" P "), "P");
    EXPECT_EQ(t.on_result("A"), "A");
    EXPECT_EQ(t.on_hypothesis("p2"), "A p2");
    EXPECT_EQ(t.on_result(" B "), "A B");
    EXPECT_EQ(t.finished_text(), "A B");
}

// Debian's model package missing (an empty folder stands in): the recogniser says it is not
// installed and refuses to start.
TEST(OfflineRecognizer, WithoutItsModelItIsNotInstalledAndDoesNotStart) {
    test::TempDir dir;
    auto missing = platform::make_pocketsphinx_recognizer(dir.path().string());
    EXPECT_FALSE(missing->speech_installed());
    EXPECT_EQ(missing->speech_start({}).error(), platform::SpeechError::unavailable);
    EXPECT_EQ(missing->speech_finish().error(), platform::SpeechError::not_running);
    if (!std::filesystem::exists(std::filesystem::path(platform::kPocketsphinxModelDir) / "en-us.lm.bin"))
        GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    EXPECT_TRUE(platform::make_pocketsphinx_recognizer()->speech_installed());
}

TEST(OfflineRecognizer, HearsSpeechPlayedIntoTheDefaultSource) {
    test::TempDir dir;
    ASSERT_TRUE(brimvale::testing::start_private_pulse(dir.path(), "load-module module-null-sink sink_name=speaker\n"
                                                         "set-default-sink speaker\n"
                                                         "set-default-source speaker.monitor\n"));
    const std::string said = "one two three four five six";
    const auto wav = dir.path() / "speech.wav";
    // A little silence around the words, as around a person's dictation.
    const auto raw = dir.path() / "raw.wav";
    // A US English voice, a little quieter than espeak-ng's full scale: the US English model hears
    // that one reliably, where the default voice loses about half the words.
    ASSERT_EQ(sh("espeak-ng -v en-us+m1 -s 175 -w " + raw.string() + " '" + said + "'"), 0);
    ASSERT_EQ(sh("sox " + raw.string() + " -r 16000 " + wav.string() + " gain -6 pad 0.5 0.8"), 0);

    std::mutex mutex;
    std::vector<std::string> live;
    auto recognizer = platform::make_pocketsphinx_recognizer();
    auto started = recognizer->speech_start([&](std::string_view text) {
        std::lock_guard lock(mutex);
        live.emplace_back(text);
    });
    ASSERT_TRUE(started) << "the recogniser did not start";
    EXPECT_EQ(sh("paplay " + wav.string()), 0);
    std::this_thread::sleep_for(300ms);  // the last chunk reaches the decoder
    auto text = recognizer->speech_finish();
    brimvale::testing::stop_private_pulse();
    ASSERT_TRUE(text);
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(live.empty()) << "no live hypothesis arrived";
    }
    const std::size_t wrong = wrong_words(*text, said);
    RecordProperty("wrong_words", static_cast<int>(wrong));
    EXPECT_LE(wrong, 2u) << "heard: " << *text;
    EXPECT_EQ(recognizer->speech_finish().error(), platform::SpeechError::not_running);
}
