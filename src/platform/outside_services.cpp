#include "platform/outside_services.h"

namespace brimvale::platform {

Result<std::shared_ptr<const OutsideServices>, std::string> load_outside_services(
    const std::optional<std::filesystem::path>& endpoints_file, const std::optional<std::filesystem::path>& ca_file,
    net::NetClock clock) {
    auto services = std::make_shared<OutsideServices>();
    if (endpoints_file) {
        auto loaded = net::load_endpoints_file(*endpoints_file);
        if (!loaded) return fail("--endpoints: " + loaded.error());
        services->endpoints = std::move(*loaded);
    }
    auto tls = net::make_tls_context(ca_file);
    if (!tls) return fail("--ca-file: " + tls.error().message);
    services->tls = std::move(*tls);
    services->clock = std::move(clock);
    return std::shared_ptr<const OutsideServices>(std::move(services));
}

}  // namespace brimvale::platform
