#pragma once
// Speech for the harness tests: `text` spoken by espeak-ng, as the bytes of its WAV file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace brimvale::testing {

inline std::string spoken_wav(const std::string& text) {
    const auto wav = std::filesystem::temp_directory_path() / ("brimvale-speech-" + std::to_string(::getpid()) + ".wav");
    EXPECT_EQ(std::system(("espeak-ng -w " + wav.string() + " '" + text + "'").c_str()), 0);
    std::ifstream in(wav, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(wav);
    return bytes;
}

}  // namespace brimvale::testing
