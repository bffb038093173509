#pragma once
// The shared clipboard history record and the small store operations the recorder and the
// commands share: the switch, the retention and its prune, re-dating, and picture columns.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "clipboard/history_error.h"
#include "store/protector.h"
#include "store/store_handle.h"

namespace brimvale::clipboard {

inline constexpr std::int64_t kImageBudgetBytes = 419'430'400;

struct ClipboardHistory {
    store::StoreHandle pool;
    std::shared_ptr<const store::Protector> protector;
    std::int64_t image_budget = kImageBudgetBytes;
    // The time every command and the recorder take as "now".
    std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>();
};

std::shared_ptr<ClipboardHistory> make_clipboard_history(store::StoreHandle pool,
                                                         std::shared_ptr<const store::Protector> protector,
                                                         std::int64_t image_budget = kImageBudgetBytes,
                                                         std::shared_ptr<const WallClock> clock = nullptr);

Result<bool, ClipboardHistoryError> history_enabled(const ClipboardHistory& history);
Result<std::int64_t, ClipboardHistoryError> retention_days(const ClipboardHistory& history);
// Deletes the unpinned items older than the retention; gives the rows deleted.
Result<std::uint64_t, ClipboardHistoryError> prune_expired_clips(const ClipboardHistory& history, std::int64_t now);
Result<void, ClipboardHistoryError> redate_clip(const ClipboardHistory& history, std::int64_t id,
                                                std::int64_t created_utc);

enum class PictureColumn { blob, thumb };
// The unprotected bytes of a picture item's column.
Result<std::vector<std::uint8_t>, ClipboardHistoryError> fetch_picture_column(const ClipboardHistory& history,
                                                                              PictureColumn column, std::int64_t id);
// Stored (protected) picture and thumbnail bytes over every picture row.
Result<std::int64_t, ClipboardHistoryError> image_bytes_total(const ClipboardHistory& history);

}  // namespace brimvale::clipboard
