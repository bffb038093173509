#pragma once
// The TLS client settings shared by every connection: the system's trusted roots, plus one more CA
// file when the harness gives one. Peers are always verified, certificate and host name.
#include <filesystem>
#include <memory>
#include <optional>

#include "base/net/net_error.h"
#include "base/result.h"

namespace brimvale::net {

class TlsContext {
public:
    struct Impl;
    explicit TlsContext(std::unique_ptr<Impl> impl);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// TLS 1.2 or later. An extra CA file that cannot be read is an error, never silently skipped.
Result<std::shared_ptr<const TlsContext>, NetError> make_tls_context(
    const std::optional<std::filesystem::path>& extra_ca_file = std::nullopt);

}  // namespace brimvale::net
