#include "controls/power_actions.h"

#include <utility>

namespace brimvale::controls {

Result<nlohmann::ordered_json, std::string> power_request(Runtime& runtime, const std::shared_ptr<store::PowerGate>& gate,
                                                          platform::PowerAction action) {
    auto done = runtime.run_blocking([gate, action] { return gate->request_power_confirmation(action); });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    if (!*done) return fail(std::string(store::power_error_text(done->error())));
    if (!**done) return nlohmann::ordered_json(nullptr);
    return store::serialize_power_token(***done);
}

Result<std::nullptr_t, std::string> power_confirm(Runtime& runtime, const std::shared_ptr<store::PowerGate>& gate,
                                                  const std::string& token, platform::PowerAction action) {
    auto done = runtime.run_blocking([gate, token, action] { return gate->confirm_power_action(token, action); });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    if (!*done) return fail(std::string(store::power_error_text(done->error())));
    return nullptr;
}

std::nullptr_t power_cancel(store::PowerGate& gate, const std::string& token) {
    gate.cancel_power_confirmation(token);
    return nullptr;
}

Result<std::nullptr_t, std::string> open_settings(Runtime& runtime, const std::shared_ptr<platform::ShellOpener>& opener,
                                                  platform::SettingsPage page) {
    auto done = runtime.run_blocking([opener, page] { return opener->open_settings_page(page); });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    if (!*done) return fail(std::string("could not open the target"));
    return nullptr;
}

Result<nlohmann::ordered_json, std::string> settings_pages(Runtime& runtime, const std::shared_ptr<platform::ShellOpener>& opener) {
    auto done = runtime.run_blocking([opener] {
        auto pages = nlohmann::ordered_json::array();
        for (auto at = 0; at <= std::to_underlying(platform::SettingsPage::control_panel); ++at) {
            const auto page = static_cast<platform::SettingsPage>(at);
            if (opener->has_settings_page(page)) pages.push_back(platform::settings_page_text(page));
        }
        return pages;
    });
    if (!done) return fail(runtime_error_to_string(std::move(done).error()));
    return std::move(*done);
}

}  // namespace brimvale::controls
