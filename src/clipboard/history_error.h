#pragma once
// The one error type of the clipboard history, with the texts the page is shown.
#include <string>
#include <string_view>

namespace brimvale::clipboard {

enum class ClipboardHistoryError {
    database,                // the database layer's own error is dropped
    protect_failed,
    not_found,
    retention_out_of_range,
    no_picture,
    picture_failed,
};

std::string_view describe_clipboard_history_error(ClipboardHistoryError error);
std::string clipboard_history_error_to_string(ClipboardHistoryError error);
// Found by the command table.
inline std::string to_string(ClipboardHistoryError error) { return clipboard_history_error_to_string(error); }

}  // namespace brimvale::clipboard
