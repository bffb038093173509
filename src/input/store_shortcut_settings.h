#pragma once
// The shortcut settings kept in the program's settings table.
#include "base/result.h"
#include "input/hook_shortcuts.h"
#include "input/shortcut_commands.h"
#include "store/database_error.h"
#include "store/store_handle.h"

namespace brimvale::input {

class StoreShortcutSettings final : public ShortcutSettingsWriter {
public:
    explicit StoreShortcutSettings(store::StoreHandle store) : m_store(std::move(store)) {}
    Result<void, std::string> set_value(std::string_view key, std::string_view value) override;

private:
    store::StoreHandle m_store;
};

// The three stored shortcuts as the live configuration takes them at start-up and after an erase.
Result<ShortcutSelection, store::DatabaseError> read_shortcut_selection(const store::StoreHandle& store);

}  // namespace brimvale::input
