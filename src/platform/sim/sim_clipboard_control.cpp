#include "platform/sim/sim_clipboard_control.h"

#include "base/base64.h"
#include "base/text.h"
#include "platform/sim/sim_clipboard.h"

namespace brimvale::platform::sim {

namespace {

using nlohmann::json;

Result<std::vector<std::uint8_t>, std::string> bytes_of(const json& format) {
    if (!format.contains("base64") || !format["base64"].is_string()) return fail(std::string("base64 is missing"));
    return base64_decode_strict(format["base64"].get<std::string>());
}

Result<SimFormat, std::string> format_of(const json& f) {
    if (!f.is_object() || !f.contains("kind") || !f["kind"].is_string()) return fail(std::string("a format needs a kind"));
    const std::string kind = f["kind"].get<std::string>();
    SimFormat out;
    out.lock_fails = f.value("lock_fails", false);
    if (kind == "text") {
        out.id = kFormatUnicodeText;
        out.bytes = unicode_text_block(f.value("text", std::string()));
    } else if (kind == "files") {
        std::vector<std::string> paths;
        for (const auto& p : f.value("paths", json::array())) {
            if (!p.is_string()) return fail(std::string("paths must be texts"));
            paths.push_back(p.get<std::string>());
        }
        out.id = kFormatHdrop;
        out.bytes = drop_files_block(paths, f.value("wide", true));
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
        out.bytes = u32_block(f.value("value", 0u));
    } else if (kind == "format") {
        if (f.contains("id")) out.id = f["id"].get<ClipFormat>();
        else out.name = f.value("name", std::string());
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
        try {
            for (const auto& f : req.value("formats", json::array())) {
                BRIMVALE_TRY(auto format, format_of(f));
                formats.push_back(std::move(format));
            }
        } catch (const std::exception& e) {
            return fail(std::string("bad format: ") + e.what());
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
        if (req.contains("attempts") && req["attempts"].is_number_integer()) attempts = req["attempts"].get<int>();
        board->hold_open(req.value("held", true), attempts);
        return json(nullptr);
    });
    ops.emplace_back("clipboard_read_delay", [board](const json& req) -> Result<json, std::string> {
        const auto ms = req.value("ms", 0);
        if (ms < 0 || ms > 60'000) return fail(std::string("ms must be between 0 and 60000"));
        board->set_read_delay(std::chrono::milliseconds(ms));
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
