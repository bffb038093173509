#include "platform/sim/sim_clipboard_control.h"

#include "base/base64.h"
#include "base/text.h"
#include "platform/sim/sim_clipboard.h"

namespace brimvale::platform::sim {

namespace {

using nlohmann::json;

// The optional member `key` of the kind `is`, or `fallback` when absent; a member of another kind is
// refused with `expected` in the text.
template <class T>
Result<T, std::string> checked_member(const json& object, const char* key, T fallback, bool (json::*is)() const noexcept,
                                      const char* expected) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!((*it).*is)()) return fail(std::string(key) + " must be " + expected);
    return it->get<T>();
}

Result<bool, std::string> flag_or(const json& object, const char* key, bool fallback) {
    return checked_member(object, key, fallback, &json::is_boolean, "true or false");
}

Result<std::string, std::string> text(const json& object, const char* key) {
    return checked_member(object, key, std::string(), &json::is_string, "a text");
}

// A whole-number member from 0 to `max`.
Result<std::uint64_t, std::string> whole(const json& object, const char* key, std::uint64_t fallback, std::uint64_t max) {
    BRIMVALE_TRY(auto v, checked_member(object, key, fallback, &json::is_number_unsigned, "a whole number"));
    if (v > max) return fail(std::string(key) + " must be at most " + std::to_string(max));
    return v;
}

Result<std::vector<std::uint8_t>, std::string> bytes_of(const json& format) {
    if (!format.contains("base64") || !format["base64"].is_string()) return fail(std::string("base64 is missing"));
    return base64_decode_strict(format["base64"].get<std::string>());
}

Result<SimFormat, std::string> format_of(const json& f) {
    if (!f.is_object() || !f.contains("kind") || !f["kind"].is_string()) return fail(std::string("a format needs a kind"));
    const std::string kind = f["kind"].get<std::string>();
    SimFormat out;
    BRIMVALE_TRY(out.lock_fails, flag_or(f, "lock_fails", false));
    if (kind == "text") {
        out.id = kFormatUnicodeText;
        BRIMVALE_TRY(auto t, text(f, "text"));
        out.bytes = unicode_text_block(t);
    } else if (kind == "files") {
        std::vector<std::string> paths;
        const auto list = f.find("paths");
        if (list != f.end() && !list->is_array()) return fail(std::string("paths must be a list of texts"));
        for (const auto& p : list == f.end() ? json::array() : *list) {
            if (!p.is_string()) return fail(std::string("paths must be texts"));
            paths.push_back(p.get<std::string>());
        }
        out.id = kFormatHdrop;
        BRIMVALE_TRY(auto wide, flag_or(f, "wide", true));
        out.bytes = drop_files_block(paths, wide);
    } else if (kind == "png" || kind == "dib") {
        BRIMVALE_TRY(out.bytes, bytes_of(f));
        if (kind == "png") out.name = "PNG";
        else out.id = kFormatDib;
    } else if (kind == "exclude") {
        out.name = std::string(kExcludeFromMonitor);
    } else if (kind == "viewer_ignore") {
        out.name = std::string(kViewerIgnore);
    } else if (kind == "history") {
        out.name = std::string(kCanIncludeInHistory);
        BRIMVALE_TRY(auto value, whole(f, "value", 0, 0xffff'ffff));
        out.bytes = u32_block(static_cast<std::uint32_t>(value));
    } else if (kind == "format") {
        if (f.contains("id")) {
            BRIMVALE_TRY(auto id, whole(f, "id", 0, 0xffff'ffff));
            out.id = static_cast<ClipFormat>(id);
        } else {
            BRIMVALE_TRY(out.name, text(f, "name"));
        }
        if (out.id == 0 && out.name.empty()) return fail(std::string("a format needs a name or an id"));
        if (f.contains("base64")) {
            BRIMVALE_TRY(out.bytes, bytes_of(f));
        }
    } else {
        return fail("unknown format kind " + kind);
    }
    return out;
}

std::vector<std::string> wide_drop_names(const std::vector<std::uint8_t>& block) {
    std::vector<std::string> out;
    if (block.size() < 20) return out;
    std::size_t at = block[0] | block[1] << 8 | block[2] << 16 | static_cast<std::size_t>(block[3]) << 24;
    std::u16string name;
    for (; at + 1 < block.size(); at += 2) {
        const char16_t unit = static_cast<char16_t>(block[at] | block[at + 1] << 8);
        if (unit != 0) {
            name.push_back(unit);
            continue;
        }
        if (name.empty()) break;
        out.push_back(utf16_to_utf8(name));
        name.clear();
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, SimControlOp>> sim_clipboard_ops(std::shared_ptr<SimClipboard> board) {
    std::vector<std::pair<std::string, SimControlOp>> ops;
    ops.emplace_back("clipboard_copy_as_app", [board](const json& req) -> Result<json, std::string> {
        std::vector<SimFormat> formats;
        const auto list = req.find("formats");
        if (list != req.end() && !list->is_array()) return fail(std::string("formats must be a list"));
        for (const auto& f : list == req.end() ? json::array() : *list) {
            BRIMVALE_TRY(auto format, format_of(f));
            formats.push_back(std::move(format));
        }
        if (!board->copy_as_app(formats)) return fail(std::string("the clipboard is held open"));
        return json(board->sequence_number());
    });
    ops.emplace_back("clipboard_contents", [board](const json&) -> Result<json, std::string> {
        json out = json::array();
        for (const auto& placed : board->contents()) {
            json item = {{"id", placed.id}, {"name", placed.name}, {"base64", base64_encode(placed.bytes)}};
            if (placed.id == kFormatUnicodeText) {
                std::u16string units;
                for (std::size_t i = 0; i + 1 < placed.bytes.size(); i += 2) {
                    const char16_t u = static_cast<char16_t>(placed.bytes[i] | placed.bytes[i + 1] << 8);
                    if (u == 0) break;
                    units.push_back(u);
                }
                item["text"] = utf16_to_utf8(units);
            } else if (placed.id == kFormatHdrop) {
                item["paths"] = wide_drop_names(placed.bytes);
            }
            out.push_back(std::move(item));
        }
        return out;
    });
    ops.emplace_back("clipboard_hold", [board](const json& req) -> Result<json, std::string> {
        std::optional<int> attempts;
        if (req.contains("attempts")) {
            BRIMVALE_TRY(auto n, whole(req, "attempts", 0, 1'000'000));
            attempts = static_cast<int>(n);
        }
        BRIMVALE_TRY(auto held, flag_or(req, "held", true));
        board->hold_open(held, attempts);
        return json(nullptr);
    });
    ops.emplace_back("clipboard_read_delay", [board](const json& req) -> Result<json, std::string> {
        auto ms = whole(req, "ms", 0, 60'000);
        if (!ms) return fail(std::string("ms must be between 0 and 60000"));
        board->set_read_delay(std::chrono::milliseconds(*ms));
        return json(nullptr);
    });
    ops.emplace_back("clipboard_state", [board](const json&) -> Result<json, std::string> {
        return json{{"sequence", board->sequence_number()},  {"open", board->is_open()},
                    {"listeners", board->listeners()},       {"open_attempts", board->open_attempts()},
                    {"updates", board->updates_posted()}};
    });
    return ops;
}

}  // namespace brimvale::platform::sim
