// Commands of the clipboard history and the snippets.
#include <optional>
#include <string>

#include "app/command_table.h"
#include "clipboard/commands.h"
#include "clipboard/history.h"
#include "clipboard/payload.h"
#include "clipboard/snippets.h"
#include "clipboard/writer.h"

template <>
struct brimvale::app::ArgConvert<brimvale::clipboard::ClipKind> {
    static std::string type_name() { return "ClipKind"; }
    static Result<clipboard::ClipKind> from_json(const json& v) {
        using clipboard::ClipKind;
        static constexpr EnumText<ClipKind> texts[] = {{"text", ClipKind::text},
                                                       {"link", ClipKind::link},
                                                       {"code", ClipKind::code},
                                                       {"image", ClipKind::image},
                                                       {"files", ClipKind::files}};
        return convert_enum(v, texts);
    }
};

namespace brimvale::app {

void register_clipboard_commands(CommandTable& table);

void register_clipboard_commands(CommandTable& table) {
    using clipboard::ClipboardHistory;
    using clipboard::ClipboardWriter;
    using clipboard::SnippetStore;
    using std::int64_t;
    auto history = [] { return state<ClipboardHistory>("history"); };
    auto writer = [] { return state<ClipboardWriter>("writer"); };
    auto snippets = [] { return state<SnippetStore>("store"); };

    table.add(command("clipboard_list", Mode::async, &clipboard::clipboard_list, history(), arg<std::string>("query"),
                      arg<std::optional<clipboard::ClipKind>>("kind")));
    table.add(command("clipboard_status", Mode::async, &clipboard::clipboard_status, history()));
    table.add(command("clipboard_preview", Mode::async, &clipboard::clipboard_preview, history(), arg<int64_t>("id")));
    table.add(command("clipboard_thumb", Mode::async, &clipboard::clipboard_thumb, history(), arg<int64_t>("id")));
    table.add(command(
        "clipboard_copy", Mode::async,
        [](Runtime& runtime, const ClipboardHistory& h, std::shared_ptr<ClipboardWriter> w, int64_t id) {
            return clipboard::clipboard_copy(runtime, h, w, id);
        },
        runtime(), history(), writer(), arg<int64_t>("id")));
    table.add(command("clipboard_pin", Mode::async, &clipboard::clipboard_pin, history(), arg<int64_t>("id"),
                      arg<bool>("pinned")));
    table.add(command("clipboard_delete", Mode::async, &clipboard::clipboard_delete, history(), arg<int64_t>("id")));
    table.add(command("clipboard_clear", Mode::async, &clipboard::clipboard_clear, history(), arg<bool>("includePinned")));
    table.add(command("clipboard_set_enabled", Mode::async, &clipboard::clipboard_set_enabled, history(),
                      arg<bool>("enabled")));
    table.add(command("clipboard_set_retention", Mode::async, &clipboard::clipboard_set_retention, history(),
                      arg<int64_t>("days")));
    table.add(command("snippets_list", Mode::async, &clipboard::list_snippets, snippets()));
    table.add(command("snippets_add", Mode::async, &clipboard::add_snippet, snippets(), arg<std::string>("name"),
                      arg<std::string>("body")));
    table.add(command("snippets_remove", Mode::async, &clipboard::remove_snippet, snippets(), arg<int64_t>("id")));
    table.add(command(
        "snippet_copy", Mode::async,
        [](Runtime& runtime, const SnippetStore& s, std::shared_ptr<ClipboardWriter> w, int64_t id) {
            return clipboard::snippet_copy(runtime, s, w, id);
        },
        runtime(), snippets(), writer(), arg<int64_t>("id")));
}

}  // namespace brimvale::app
