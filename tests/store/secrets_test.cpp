#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "store/migrations.h"
#include "store/secrets.h"
#include "temp_dir.h"

using namespace brimvale;
using namespace brimvale::store;

namespace {

class FailingProtector final : public Protector {
public:
    Result<std::vector<std::uint8_t>, ProtectError> protect(std::span<const std::uint8_t>) const override {
        return fail(ProtectError::protect_failed);
    }
    Result<std::vector<std::uint8_t>, ProtectError> unprotect(std::span<const std::uint8_t>) const override {
        return fail(ProtectError::unprotect_failed);
    }
};

const std::string kKey = "AIzaSyD-example_key.0123456789";

}  // namespace

class Secrets : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_store(dir / "brimvale.db");
        ASSERT_TRUE(opened);
        store = *opened;
        protector = make_key_file_protector(dir / "key/protector.key");
        clock = std::make_shared<ManualClock>();
        secrets = std::make_shared<SecretStore>(store, protector, clock);
    }
    test::TempDir dir;
    StoreHandle store;
    std::shared_ptr<Protector> protector;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<SecretStore> secrets;
};

TEST_F(Secrets, KeyShapeTable) {
    const std::string length = "a key has between 20 and 128 characters";
    const std::string chars = "a key contains only letters, numbers, dots, dashes and underscores";
    const std::pair<std::string, std::string> refused[] = {
        {"", "the key is empty"},
        {" \t\u3000 ", "the key is empty"},
        {std::string(19, 'k'), length},
        {std::string(129, 'k'), length},
        {"short key!", length},
        {std::string(24, 'k') + "\xc3\xa9", chars},
        {std::string(12, 'k') + " " + std::string(12, 'k'), chars},
    };
    for (const auto& [value, message] : refused) {
        auto r = secret_save(*secrets, SecretName::gemini_api_key, value);
        ASSERT_FALSE(r) << value;
        EXPECT_EQ(r.error(), message) << value;
    }
    EXPECT_FALSE(secrets->secrets_get_updated(SecretName::gemini_api_key)->saved);
    for (const auto& accepted : {std::string(20, 'k'), std::string(128, 'k'), std::string("  ") + kKey + "\n"}) {
        EXPECT_TRUE(secret_save(*secrets, SecretName::gemini_api_key, accepted)) << accepted;
    }
    EXPECT_EQ(secrets->api_key(), kKey) << "stored trimmed";
}

TEST_F(Secrets, StatusSaveAndRemove) {
    EXPECT_EQ(secret_status(*secrets, SecretName::gemini_api_key)->dump(), R"({"saved":false,"updated_utc":null})");
    EXPECT_EQ(secret_remove(*secrets, SecretName::gemini_api_key), false);
    ASSERT_TRUE(secret_save(*secrets, SecretName::gemini_api_key, kKey));
    EXPECT_EQ(secret_status(*secrets, SecretName::gemini_api_key)->dump(),
              R"({"saved":true,"updated_utc":)" + std::to_string(clock->now_utc()) + "}");
    EXPECT_EQ(secret_remove(*secrets, SecretName::gemini_api_key), true);
    EXPECT_EQ(secret_remove(*secrets, SecretName::gemini_api_key), false);
    EXPECT_EQ(secrets->api_key(), std::nullopt);
}

TEST_F(Secrets, ProtectionAndDatabaseFailuresHaveFixedTexts) {
    ASSERT_TRUE(secret_save(*secrets, SecretName::gemini_api_key, kKey));
    SecretStore broken(store, std::make_shared<FailingProtector>());
    auto save = secret_save(broken, SecretName::gemini_api_key, std::string(30, 'x'));
    EXPECT_EQ(save.error(), "could not protect the key");
    EXPECT_EQ(broken.secrets_get_payload(SecretName::gemini_api_key).error(), SecretError::protection);
    EXPECT_EQ(broken.api_key(), std::nullopt) << "the assistant sees no key";
    EXPECT_EQ(secrets->api_key(), kKey) << "a refused save keeps the old key";

    store.close();
    EXPECT_EQ(secret_status(*secrets, SecretName::gemini_api_key).error(), "database error");
    EXPECT_EQ(secret_save(*secrets, SecretName::gemini_api_key, kKey).error(), "database error");
    EXPECT_EQ(secret_remove(*secrets, SecretName::gemini_api_key).error(), "database error");
}

TEST_F(Secrets, KeyNeverReachesTheFilesInTheClear) {
    ASSERT_TRUE(secret_save(*secrets, SecretName::gemini_api_key, kKey));
    for (const char* name : {"brimvale.db", "brimvale.db-wal", "brimvale.db-shm"}) {
        const auto bytes = test::read_file_bytes(dir / name);
        EXPECT_EQ(bytes.find(kKey), std::string::npos) << name;
        EXPECT_EQ(bytes.find(kKey.substr(0, 12)), std::string::npos) << name;
    }
    EXPECT_EQ(secrets->api_key(), kKey);
}

TEST(SecretCheck, RedactsTheValueInErrorTexts) {
    // A value that happens to be part of the message text is never echoed back.
    test::TempDir dir;
    auto store = open_store(dir / "brimvale.db");
    SecretStore secrets(*store, make_key_file_protector(dir / "k.key"));
    auto r = secret_save(secrets, SecretName::gemini_api_key, "key");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a [redacted] has between 20 and 128 characters");
}

// The typing portal's restore token has a slot of its own beside the key, which the page cannot name.
TEST_F(Secrets, TheRemoteDesktopTokenIsKeptApartFromTheKey) {
    ASSERT_TRUE(secrets->secrets_put(SecretName::remote_desktop_token, "6c8a3f1e-24b1-4f43-9d1c-9c0d2a1b7e55", 5));
    EXPECT_EQ(secrets->secrets_get_payload(SecretName::remote_desktop_token).value(),
              std::optional<std::string>("6c8a3f1e-24b1-4f43-9d1c-9c0d2a1b7e55"));
    EXPECT_EQ(secrets->api_key(), std::nullopt);
    EXPECT_EQ(parse_secret_name("remote_desktop_token"), std::nullopt);
}
