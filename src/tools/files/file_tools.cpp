#include "tools/files/file_tools.h"

#include <array>
#include <optional>
#include <vector>

#include "base/text.h"
#include "tools/files/changes.h"
#include "tools/files/listing.h"
#include "tools/files/opening.h"

namespace brimvale::tools::files {

namespace {

constexpr std::array<std::string_view, 11> kTools{
    "list_folder",  "find_files",  "open_folder", "open_file",     "show_in_folder",   "create_folder",
    "move_items",   "copy_items",  "rename_item", "recycle_items", "undo_file_change",
};

constexpr std::size_t kMaxTextChars = 200;
constexpr std::size_t kMaxPathChars = 400;
constexpr std::size_t kMaxPaths = 50;

std::string error_answer(const std::string& text) {
    Json j;
    j["error"] = text;
    j["ok"] = false;
    return dump_compact(j);
}

std::string ok_answer(Json fields) {
    Json j = Json::object();
    j["ok"] = true;
    if (fields.is_object())
        for (auto& [key, value] : fields.items()) j[key] = std::move(value);
    return dump_compact(j);
}

std::optional<std::string> checked_text(const Json& value, std::size_t limit) {
    if (!value.is_string()) return std::nullopt;
    std::string trimmed = trim_white_space(value.get_ref<const std::string&>());
    if (trimmed.empty() || scalar_count(trimmed) > limit || holds_control(trimmed)) return std::nullopt;
    return trimmed;
}

const Json& member(const Json& args, const char* name) {
    static const Json absent;
    if (!args.is_object()) return absent;
    auto it = args.find(name);
    return it == args.end() ? absent : *it;
}

struct Refusal {
    std::string text;
};

Result<std::string, Refusal> required_text(const Json& args, const char* name) {
    if (auto t = checked_text(member(args, name), kMaxTextChars)) return *t;
    return fail(Refusal{"a required text value is missing or too long"});
}

Result<std::string, Refusal> required_path(const Json& args, const char* name) {
    if (auto t = checked_text(member(args, name), kMaxPathChars)) return *t;
    return fail(Refusal{"a required path is missing or too long"});
}

Result<std::vector<std::string>, Refusal> path_list(const Json& args) {
    const Json& list = member(args, "paths");
    if (!list.is_array()) return fail(Refusal{"a list of paths is required"});
    if (list.empty() || list.size() > kMaxPaths) return fail(Refusal{"give between 1 and 50 paths"});
    std::vector<std::string> out;
    for (const auto& entry : list) {
        auto t = checked_text(entry, kMaxPathChars);
        if (!t) return fail(Refusal{"one of the paths is missing or too long"});
        out.push_back(std::move(*t));
    }
    return out;
}

template <class T>
std::string answer_or_error(const Result<T, FileToolError>& result, auto&& build) {
    if (!result) return error_answer(result.error().message());
    return ok_answer(build(*result));
}

// Hands the target to the opener: `open`, or for "show in folder" its `show_in_folder`.
std::string opened(platform::ShellOpener& opener, const Result<std::string, FileToolError>& target,
                   bool (platform::ShellOpener::*how)(const std::string&) = &platform::ShellOpener::open) {
    if (!target) return error_answer(target.error().message());
    if (!(opener.*how)(*target)) return error_answer(file_error(FileToolErrorKind::WindowsFailed).message());
    return ok_answer(Json::object());
}

Json entries_json(const std::vector<FileEntry>& entries) {
    Json a = Json::array();
    for (const auto& e : entries) a.push_back(file_entry_json(e));
    return a;
}

Result<std::string, Refusal> dispatch(FileToolState& state, platform::ShellOpener& opener, std::string_view name,
                                      const Json& args) {
    const auto& roots = state.main_folders;
    if (name == "list_folder") {
        BRIMVALE_TRY(auto path, required_path(args, "path"));
        return answer_or_error(list_folder_entries(roots, path), [](const FolderListing& l) {
            Json j;
            j["items"] = entries_json(l.items);
            j["total"] = l.total;
            return j;
        });
    }
    if (name == "find_files") {
        BRIMVALE_TRY(auto words, required_text(args, "name"));
        std::optional<std::string> within;
        if (const Json& w = member(args, "within"); w.is_string()) {
            std::string trimmed = trim_white_space(w.get_ref<const std::string&>());
            if (!trimmed.empty()) within = std::move(trimmed);
        }
        return answer_or_error(find_matching_entries(roots, words, within), [](const std::vector<FileEntry>& m) {
            Json j;
            j["matches"] = entries_json(m);
            return j;
        });
    }
    if (name == "open_folder") {
        BRIMVALE_TRY(auto path, required_path(args, "path"));
        return opened(opener, open_folder_target(roots, path));
    }
    if (name == "open_file") {
        BRIMVALE_TRY(auto path, required_path(args, "path"));
        return opened(opener, open_file_target(roots, path));
    }
    if (name == "show_in_folder") {
        BRIMVALE_TRY(auto path, required_path(args, "path"));
        return opened(opener, show_in_folder_target(roots, path), &platform::ShellOpener::show_in_folder);
    }
    if (name == "create_folder") {
        BRIMVALE_TRY(auto path, required_path(args, "path"));
        return answer_or_error(create_folder(state, path), [](const std::string& created) {
            Json j;
            j["created"] = created;
            return j;
        });
    }
    if (name == "move_items" || name == "copy_items") {
        BRIMVALE_TRY(auto paths, path_list(args));
        BRIMVALE_TRY(auto destination, required_path(args, "destination"));
        if (name == "copy_items")
            return answer_or_error(copy_items(state, paths, destination), [](const std::vector<std::string>& copies) {
                Json j;
                j["copies"] = copies;
                return j;
            });
        return answer_or_error(move_items(state, paths, destination), [](const std::vector<std::string>& now_at) {
            Json j;
            j["now_at"] = now_at;
            j["undo"] = "undo_file_change can move them back";
            return j;
        });
    }
    if (name == "rename_item") {
        BRIMVALE_TRY(auto path, required_path(args, "path"));
        BRIMVALE_TRY(auto new_name, required_text(args, "new_name"));
        return answer_or_error(rename_item(state, path, new_name), [](const std::string& now_at) {
            Json j;
            j["now_at"] = now_at;
            return j;
        });
    }
    if (name == "recycle_items") {
        BRIMVALE_TRY(auto paths, path_list(args));
        return answer_or_error(recycle_items(state, paths), [](std::size_t count) {
            Json j;
            j["sent_to_recycle_bin"] = count;
            return j;
        });
    }
    if (name == "undo_file_change") {
        return answer_or_error(undo_file_change(state), [](const std::string& done) {
            Json j;
            j["done"] = done;
            return j;
        });
    }
    return fail(Refusal{"that action is not available"});
}

}  // namespace

bool is_file_tool(std::string_view name) {
    for (auto t : kTools)
        if (t == name) return true;
    return false;
}

std::string call_file_tool(FileToolState& state, platform::ShellOpener& opener, std::string_view name,
                           const Json& args) {
    auto answer = dispatch(state, opener, name, args);
    if (!answer) return error_answer(answer.error().text);
    return *answer;
}

}  // namespace brimvale::tools::files
