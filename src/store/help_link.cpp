#include "store/help_link.h"

namespace brimvale::store {

std::optional<HelpLink> parse_help_link(std::string_view text) {
    if (text == "gemini_key") return HelpLink::gemini_key;
    return std::nullopt;
}

std::string_view help_link_address(HelpLink) { return "https://aistudio.google.com/app/apikey"; }

Result<std::nullptr_t, std::string> open_help_link(Runtime& runtime, platform::ShellOpener& opener, HelpLink target) {
    const std::string address(help_link_address(target));
    auto opened = runtime.run_blocking([&opener, address] { return opener.open_web(address); });
    if (!opened) return fail(runtime_error_to_string(std::move(opened).error()));
    if (!*opened) return fail(std::string("could not open the target"));
    return nullptr;
}

}  // namespace brimvale::store
