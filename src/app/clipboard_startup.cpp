// The clipboard history's start-up steps: the snippet store (after moving legacy snippets into
// protected payloads), the history, the writer and the capture threads, which stop at exit.
#include "app/startup.h"
#include "clipboard/capture.h"
#include "clipboard/history.h"
#include "clipboard/snippets.h"
#include "clipboard/writer.h"
#include "store/protector.h"
#include "store/store_handle.h"

namespace brimvale::app {

void register_clipboard_startup(StartupPlan& plan) {
    // Started at step 15, registered at step 17 only to stay alive (empty when a thread did not start).
    auto recorder = std::make_shared<std::shared_ptr<clipboard::ClipboardRecorder>>();

    plan.step({13, 2}, "SnippetStore", [](SetupContext& c) -> Result<void, SetupFailure> {
        auto snippets = std::make_shared<clipboard::SnippetStore>(clipboard::SnippetStore{
            *c.states.state<store::StoreHandle>(), c.carried.state<const store::Protector>(), c.facilities.wall_clock});
        if (auto moved = clipboard::migrate_legacy_snippets(*snippets); !moved)
            return fail(setup_failure(moved.error().message()));
        c.states.manage(snippets);
        return {};
    });
    plan.step({14, 2}, "ClipboardHistory", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(clipboard::make_clipboard_history(*c.states.state<store::StoreHandle>(),
                                                          c.carried.state<const store::Protector>(),
                                                          clipboard::kImageBudgetBytes, c.facilities.wall_clock));
        return {};
    });
    plan.step({14, 3}, "ClipboardWriter", [](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage<clipboard::ClipboardWriter>(clipboard::make_clipboard_writer(c.facilities.clipboard));
        return {};
    });
    plan.step({15}, "the clipboard capture threads", [recorder](SetupContext& c) -> Result<void, SetupFailure> {
        *recorder = clipboard::start_clipboard_capture(c.facilities.clipboard, c.app,
                                                       c.states.state<clipboard::ClipboardHistory>());
        return {};
    });
    plan.on_exit({15}, "stopping the clipboard capture", [recorder](ExitContext&) {
        if (*recorder) (*recorder)->stop();
    });
    plan.step({17, 1}, "ClipboardRecorder", [recorder](SetupContext& c) -> Result<void, SetupFailure> {
        c.states.manage(*recorder);
        return {};
    });
}

}  // namespace brimvale::app
