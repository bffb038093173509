#pragma once
// A clipboard history on a real database file in a temporary folder, with a manual clock.
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "clipboard/history.h"
#include "clipboard/payload.h"
#include "store/migrations.h"
#include "store/protector.h"
#include "temp_dir.h"

namespace brimvale::test {

struct HistoryRig {
    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'086'400'000);
    std::shared_ptr<const store::Protector> protector = store::make_key_file_protector(dir / "protector.key");
    store::StoreHandle pool = *store::open_store(dir / "brimvale.db");
    std::shared_ptr<clipboard::ClipboardHistory> history =
        clipboard::make_clipboard_history(pool, protector, clipboard::kImageBudgetBytes, clock);

    std::filesystem::path db() const { return dir / "brimvale.db"; }

    std::int64_t insert(const clipboard::Meta& meta, const char* kind, std::int64_t created, bool pinned = false) {
        auto sealed = *clipboard::seal_clip_payload(*protector, meta);
        return *pool.run([&](store::Connection& c) -> Result<std::int64_t, store::DatabaseError> {
            BRIMVALE_TRY_VOID(c.execute("INSERT INTO clipboard_items (created_utc, pinned, payload, kind) VALUES (?, ?, ?, ?)",
                                        created, std::int64_t{pinned}, sealed, kind));
            return c.last_insert_rowid();
        });
    }
    std::int64_t insert_text(const std::string& text, std::int64_t created, bool pinned = false) {
        clipboard::Meta meta;
        meta.text = text;
        return insert(meta, "text", created, pinned);
    }
    std::int64_t insert_files(const std::vector<std::string>& paths, std::int64_t created, bool pinned = false) {
        clipboard::Meta meta;
        meta.files = paths;
        return insert(meta, "files", created, pinned);
    }
    std::string sql(const std::string& statement) const { return sqlite3_cli(db(), statement); }
    void exec(const std::string& statement) const {
        (void)pool.run([&](store::Connection& c) { return c.execute(statement); });
    }
};

}  // namespace brimvale::test
