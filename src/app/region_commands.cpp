// The region commands: start, cancel, the state, and the preview of a waiting picture.
#include "app/command_modules.h"
#include "region/region_service.h"

namespace brimvale::app {

namespace {

using region::RegionService;

Result<std::uint64_t, std::string> region_start_command(RegionService& service) {
    auto id = service.region_start();
    if (!id) return fail(std::string(region::region_error_text(id.error())));
    return *id;
}

std::nullptr_t region_cancel_command(RegionService& service) {
    service.region_cancel();
    return nullptr;
}

nlohmann::ordered_json region_status_command(RegionService& service) {
    return region::state_json(service.region_status());
}

Result<std::string, std::string> region_preview_command(RegionService& service, std::uint64_t id) {
    auto jpeg = service.region_preview(id);
    if (!jpeg) return fail(std::string(region::region_error_text(jpeg.error())));
    return region::preview_data_url(std::move(*jpeg));
}

}  // namespace

void register_region_commands(CommandTable& table) {
    table.add(command("region_start", Mode::sync, &region_start_command, state<RegionService>("service")));
    table.add(command("region_cancel", Mode::sync, &region_cancel_command, state<RegionService>("service")));
    table.add(command("region_status", Mode::sync, &region_status_command, state<RegionService>("service")));
    table.add(command("region_preview", Mode::sync, &region_preview_command, state<RegionService>("service"),
                      arg<std::uint64_t>("id")));
}

}  // namespace brimvale::app
