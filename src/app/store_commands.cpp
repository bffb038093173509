// Commands of the local store: the page's settings, the saved API key, erasing local data and the
// help link.
#include <string>

#include "app/command_modules.h"
#include "platform/shell_opener.h"
#include "store/help_link.h"
#include "store/secrets.h"
#include "store/settings_commands.h"
#include "store/store_handle.h"
#include "voice/local_data_erase.h"
#include "voice/voice_runtime.h"

template <>
struct brimvale::app::ArgConvert<brimvale::store::SecretName> {
    static std::string type_name() { return "SecretName"; }
    static Result<store::SecretName> from_json(const json& v) {
        static constexpr EnumText<store::SecretName> texts[] = {{"gemini_api_key", store::SecretName::gemini_api_key}};
        return convert_enum(v, texts);
    }
};

template <>
struct brimvale::app::ArgConvert<brimvale::store::HelpLink> {
    static std::string type_name() { return "HelpLink"; }
    static Result<store::HelpLink> from_json(const json& v) {
        static constexpr EnumText<store::HelpLink> texts[] = {{"gemini_key", store::HelpLink::gemini_key}};
        return convert_enum(v, texts);
    }
};

namespace brimvale::app {

void register_store_commands(CommandTable& table) {
    using store::SecretName;
    using store::SecretStore;
    using store::StoreHandle;
    table.add(store_work(command("settings_get", Mode::async, &store::settings_get, state<StoreHandle>("pool"),
                                 arg<std::string>("key"))));
    table.add(store_work(command("settings_set", Mode::async, &store::settings_set, state<StoreHandle>("pool"),
                                 arg<std::string>("key"), arg<std::string>("value"))));
    table.add(command("secret_status", Mode::async, &store::secret_status, state<SecretStore>("store"),
                      arg<SecretName>("name")));
    table.add(command("secret_save", Mode::async, &store::secret_save, state<SecretStore>("store"),
                      arg<SecretName>("name"), arg<std::string>("value")));
    table.add(command("secret_remove", Mode::async, &store::secret_remove, state<SecretStore>("store"),
                      arg<SecretName>("name")));
    table.add(command("local_data_erase", Mode::async, &voice::local_data_erase, state<StoreHandle>("pool"),
                      state<voice::VoiceRuntime>("runtime"), arg<bool>("includeSecrets")));
    table.add(command("open_help_link", Mode::async, &store::open_help_link, runtime(),
                      state<platform::ShellOpener>("opener"), arg<store::HelpLink>("target")));
}

}  // namespace brimvale::app
