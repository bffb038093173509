#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "store/protector.h"
#include "temp_dir.h"

using namespace brimvale;
using namespace brimvale::store;

namespace {
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}
}  // namespace

TEST(Protector, RoundTripsAndCreatesAPrivateKeyOnce) {
    test::TempDir dir;
    const auto key = dir / "config/brimvale/protector.key";
    auto protector = make_key_file_protector(key);
    EXPECT_FALSE(std::filesystem::exists(key)) << "created on first use only";
    for (std::string plain : {std::string(), std::string("hello"), std::string(100000, 'z')}) {
        auto sealed = protector->protect(bytes_of(plain));
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->size(), plain.size() + 29);
        auto opened = protector->unprotect(*sealed);
        ASSERT_TRUE(opened);
        EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);
    }
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(mode_of(key.parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(key), 32u);

    // Same input twice: different blobs (fresh nonce); a second instance reads the same key.
    auto a = protector->protect(bytes_of("same"));
    auto b = protector->protect(bytes_of("same"));
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(make_key_file_protector(key)->unprotect(*a));
    EXPECT_EQ(test::read_file_bytes(key).size(), 32u);

    // A key and folder left open to others are tightened when the key is read.
    std::filesystem::permissions(key, std::filesystem::perms(0644));
    std::filesystem::permissions(key.parent_path(), std::filesystem::perms(0755));
    EXPECT_TRUE(make_key_file_protector(key)->unprotect(*a));
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(mode_of(key.parent_path()), 0700u);
}

TEST(Protector, OtherKeyOtherEntropyOrDamageFails) {
    test::TempDir dir;
    auto protector = make_key_file_protector(dir / "a.key");
    auto sealed = protector->protect(bytes_of("the secret text"));
    ASSERT_TRUE(sealed);

    EXPECT_EQ(make_key_file_protector(dir / "b.key")->unprotect(*sealed).error(), ProtectError::unprotect_failed);
    const std::string other = "Another entropy string.";
    EXPECT_EQ(make_key_file_protector(dir / "a.key", bytes_of(other))->unprotect(*sealed).error(),
              ProtectError::unprotect_failed);
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{14}, sealed->size() - 1}) {
        auto damaged = *sealed;
        damaged[at] ^= 0x01;
        EXPECT_EQ(protector->unprotect(damaged).error(), ProtectError::unprotect_failed) << at;
    }
    auto cut = *sealed;
    cut.resize(10);
    EXPECT_EQ(protector->unprotect(cut).error(), ProtectError::unprotect_failed);
}

// Calls share cipher set-up between them: a failed call must not spoil the next, and calls from
// several threads at once must not mix.
TEST(Protector, CallsAfterFailuresAndFromManyThreadsStayApart) {
    test::TempDir dir;
    auto protector = make_key_file_protector(dir / "a.key");
    std::vector<std::vector<std::uint8_t>> sealed;
    for (const std::string& text : {std::string(), std::string("one"), std::string(5000, 'x')})
        sealed.push_back(*protector->protect(bytes_of(text)));
    auto damaged = sealed[1];
    damaged.back() ^= 0x01;
    EXPECT_FALSE(protector->unprotect(damaged));
    EXPECT_EQ(protector->unprotect(sealed[2])->size(), 5000u);
    EXPECT_EQ(protector->unprotect(sealed[1]), std::vector<std::uint8_t>({'o', 'n', 'e'}));
    EXPECT_TRUE(protector->unprotect(sealed[0])->empty());
    EXPECT_NE(*protector->protect(bytes_of("one")), sealed[1]) << "a fresh nonce every time";

    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    const std::string text = std::to_string(t) + ":" + std::to_string(i);
                    auto back = protector->unprotect(*protector->protect(bytes_of(text)));
                    if (!back || std::string(back->begin(), back->end()) != text) ++wrong;
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Protector, FourGibibytesIsTooLargeWithoutTouchingTheInput) {
    test::TempDir dir;
    auto protector = make_key_file_protector(dir / "k.key");
    const std::uint8_t one = 0;
    // Only the length is looked at before refusing.
    std::span<const std::uint8_t> huge(&one, std::size_t{1} << 32);
    EXPECT_EQ(protector->protect(huge).error(), ProtectError::too_large);
    EXPECT_FALSE(std::filesystem::exists(dir / "k.key"));
}

TEST(Protector, UnusableKeyFileFails) {
    test::TempDir dir;
    { std::ofstream(dir / "short.key") << "too short"; }
    auto protector = make_key_file_protector(dir / "short.key");
    EXPECT_EQ(protector->protect(bytes_of("x")).error(), ProtectError::protect_failed);
    EXPECT_EQ(test::read_file_bytes(dir / "short.key"), "too short") << "an existing key file is never replaced";
}

// The stored format: version byte, nonce, cipher text, tag, under the version byte and the entropy
// as associated data. A blob sealed elsewhere under a known key must open.
TEST(Protector, OpensABlobOfTheStoredFormat) {
    test::TempDir dir;
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    std::ofstream(dir / "k.key", std::ios::binary).write(reinterpret_cast<const char*>(key.data()), 32);
    const std::string hex =
        "016465666768696a6b6c6d6e6f3339aa03019d74a41c113a89b6000edd20a76065f909d10f2fa740397cf1a1896b16f8ff4c117dbf";
    std::vector<std::uint8_t> blob;
    for (std::size_t i = 0; i < hex.size(); i += 2) blob.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    auto opened = make_key_file_protector(dir / "k.key")->unprotect(blob);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), R"({"text":"sealed before"})");
}

// One buffer opened into again and again holds exactly the latest plain text, and nothing after a failure.
TEST(Protector, OpeningIntoABufferReusesItExactly) {
    test::TempDir dir;
    auto protector = make_key_file_protector(dir / "a.key");
    auto longer = *protector->protect(bytes_of(std::string(300, 'L')));
    auto shorter = *protector->protect(bytes_of("short"));
    auto damaged = shorter;
    damaged[20] ^= 0x01;
    std::vector<std::uint8_t> plain;
    ASSERT_TRUE(protector->unprotect_into(longer, plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), std::string(300, 'L'));
    ASSERT_TRUE(protector->unprotect_into(shorter, plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "short");
    EXPECT_FALSE(protector->unprotect_into(damaged, plain));
    EXPECT_TRUE(plain.empty());
    EXPECT_FALSE(protector->unprotect_into(std::span<const std::uint8_t>(), plain));
    ASSERT_TRUE(protector->unprotect_into(longer, plain));
    EXPECT_EQ(plain.size(), 300u);
}
