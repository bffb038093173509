#pragma once
// Certificates made at test time: a test CA and server certificates it signs, with no key material
// kept in the tree. EC P-256 keys, so making them is quick.
#include <filesystem>
#include <string>
#include <vector>

namespace brimvale::peers {

struct PemPair {
    std::string cert_pem;
    std::string key_pem;
};

class TestPki {
public:
    // A new CA; its certificate is written to dir/ca.pem (dir is created). Aborts the test binary
    // if OpenSSL fails, which only a broken installation does.
    explicit TestPki(const std::filesystem::path& dir);

    const std::filesystem::path& ca_file() const { return m_ca_file; }
    const std::string& ca_pem() const { return m_ca.cert_pem; }

    // A server certificate for these names: "IP:127.0.0.1" style entries or DNS names.
    PemPair issue(const std::vector<std::string>& names) const;
    // For 127.0.0.1, ::1 and localhost.
    PemPair loopback_server() const { return issue({"IP:127.0.0.1", "IP:::1", "localhost"}); }

private:
    std::filesystem::path m_ca_file;
    PemPair m_ca;
};

}  // namespace brimvale::peers
