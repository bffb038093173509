// A page message as the bridge reads it, then every argument converted as the dispatcher would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_args.h"
#include "shell/bridge.h"

namespace {

enum class Sample { one, two_words };

template <class T>
void convert(const nlohmann::json& value) {
    (void)brimvale::app::ArgConvert<T>::type_name();
    (void)brimvale::app::ArgConvert<T>::from_json(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brimvale;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto call = shell::parse_page_call(text);
    if (!call) {
        (void)shell::reply_message(call.error().id, false, call.error().reason);
        return 0;
    }
    if (!call->args.is_object()) return 0;
    for (const auto& [key, value] : call->args.items()) {
        convert<bool>(value);
        convert<std::string>(value);
        convert<std::int64_t>(value);
        convert<std::uint64_t>(value);
        convert<float>(value);
        convert<std::optional<std::string>>(value);
        convert<std::vector<std::string>>(value);
        static constexpr app::EnumText<Sample> texts[] = {{"one", Sample::one}, {"two_words", Sample::two_words}};
        (void)app::convert_enum(value, texts);
        (void)app::describe_found(value);
        (void)app::invalid_value_text(call->cmd, key, app::invalid_type(value, "a string"));
    }
    (void)shell::reply_message(call->id, true, nlohmann::ordered_json(call->args));
    return 0;
}
