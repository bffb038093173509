#include "clipboard/history_error.h"

namespace brimvale::clipboard {

std::string_view describe_clipboard_history_error(ClipboardHistoryError error) {
    switch (error) {
        case ClipboardHistoryError::database: return "database error";
        case ClipboardHistoryError::protect_failed: return "could not protect the item";
        case ClipboardHistoryError::not_found: return "item not found";
        case ClipboardHistoryError::retention_out_of_range: return "retention must be between 1 and 365 days";
        case ClipboardHistoryError::no_picture: return "this item has no picture";
        case ClipboardHistoryError::picture_failed: return "the picture could not be processed";
    }
    return "database error";
}

std::string clipboard_history_error_to_string(ClipboardHistoryError error) {
    return std::string(describe_clipboard_history_error(error));
}

}  // namespace brimvale::clipboard
