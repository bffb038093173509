#include "tools/files/changes.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"

namespace brimvale::tools::files {

namespace {

constexpr std::size_t kMaxItems = 50;

using Kind = FileToolErrorKind;
using platform::FileOpOutcome;

std::vector<std::string> display_forms(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(display_form_of(p));
    return out;
}

Result<std::vector<fs::path>, FileToolError> resolve_item_list(const FileToolState& state,
                                                               const std::vector<std::string>& texts) {
    if (texts.empty() || texts.size() > kMaxItems) return fail(file_error(Kind::TooManyItems));
    std::vector<fs::path> items;
    for (const auto& text : texts) {
        BRIMVALE_TRY(auto item, resolve_named_item(state.main_folders, text));
        if (holds_main_folder(state.main_folders, item)) return fail(file_error(Kind::MainFolderLocked));
        bool seen = false;
        for (const auto& earlier : items) seen = seen || earlier == item;
        if (!seen) items.push_back(std::move(item));
    }
    return items;
}

struct TransferPlan {
    std::vector<fs::path> items;
    fs::path destination;
    std::vector<fs::path> targets;
};

Result<TransferPlan, FileToolError> plan_transfer(const FileToolState& state, const std::vector<std::string>& texts,
                                                  std::string_view destination) {
    TransferPlan plan;
    BRIMVALE_TRY(plan.items, resolve_item_list(state, texts));
    BRIMVALE_TRY(plan.destination, resolve_existing(state.main_folders, destination));
    if (!is_folder(plan.destination)) return fail(file_error(Kind::NotAFolder));
    std::vector<std::string> lowered;
    for (const auto& item : plan.items) {
        if (is_within(plan.destination, item)) return fail(file_error(Kind::IntoItself));
        if (!item.has_filename()) return fail(file_error(Kind::PathNotAllowed));
        const std::string name = item.filename().native();
        if (name_taken(plan.destination, name)) return fail(file_error(Kind::AlreadyExists, name_text(name)));
        // Two items whose names differ only in letter case would land on one name for the user.
        std::string low = to_lower_full(name);
        for (const auto& l : lowered)
            if (l == low) return fail(file_error(Kind::AlreadyExists, name_text(name)));
        lowered.push_back(std::move(low));
        plan.targets.push_back(plan.destination / name);
    }
    return plan;
}

std::vector<std::string> tool_paths(const FileToolState& state, const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(tool_path_of(state.main_folders, p));
    return out;
}

// The old name is taken by something other than the item about to return to it.
bool old_place_taken(const fs::path& old_path, const fs::path& returning) {
    const std::string except = returning.parent_path() == old_path.parent_path() ? returning.filename().native() : "";
    return name_taken(old_path.parent_path(), old_path.filename().native(), except);
}

}  // namespace

Result<std::string, FileToolError> create_folder(FileToolState& state, std::string_view path) {
    BRIMVALE_TRY(auto parsed, parse_tool_path(state.main_folders, path));
    if (parsed.names.empty()) return fail(file_error(Kind::MainFolderLocked));
    const std::string given = trim_white_space(path);
    fs::path parent_named = parsed.root;
    for (std::size_t i = 0; i + 1 < parsed.names.size(); ++i) {
        auto name = find_entry_name(parent_named, parsed.names[i]);
        if (!name) return fail(file_error(Kind::NotFound, given));
        parent_named /= *name;
    }
    auto parent = canonical_path(parent_named);
    if (!parent) return fail(file_error(Kind::NotFound, given));
    if (!is_inside_main_folder(state.main_folders, *parent) || !is_folder(*parent))
        return fail(file_error(Kind::OutsideMainFolders));
    const std::string& name = parsed.names.back();
    if (name_taken(*parent, name)) return fail(file_error(Kind::AlreadyExists, name));
    const fs::path folder = *parent / name;
    // mkdir never follows a link at the new name, so something that appeared meanwhile fails it.
    if (::mkdir(folder.c_str(), 0777) != 0) return fail(file_error(Kind::WindowsFailed));
    state.last_change.put(CreatedFolderChange{folder});
    return tool_path_of(state.main_folders, folder);
}

Result<std::vector<std::string>, FileToolError> move_items(FileToolState& state, const std::vector<std::string>& paths,
                                                           std::string_view destination) {
    BRIMVALE_TRY(auto plan, plan_transfer(state, paths, destination));
    if (state.file_ops->move(display_forms(plan.items), display_form_of(plan.destination)) != FileOpOutcome::completed)
        return fail(file_error(Kind::WindowsFailed));
    MovedChange change;
    for (std::size_t i = 0; i < plan.items.size(); ++i) change.moves.emplace_back(plan.items[i], plan.targets[i]);
    state.last_change.put(std::move(change));
    return tool_paths(state, plan.targets);
}

Result<std::vector<std::string>, FileToolError> copy_items(FileToolState& state, const std::vector<std::string>& paths,
                                                           std::string_view destination) {
    BRIMVALE_TRY(auto plan, plan_transfer(state, paths, destination));
    if (state.file_ops->copy(display_forms(plan.items), display_form_of(plan.destination)) != FileOpOutcome::completed)
        return fail(file_error(Kind::WindowsFailed));
    state.last_change.put(CopiedChange{plan.targets});
    return tool_paths(state, plan.targets);
}

Result<std::string, FileToolError> rename_item(FileToolState& state, std::string_view path, std::string_view new_name) {
    if (!is_valid_windows_name(new_name)) return fail(file_error(Kind::BadName));
    BRIMVALE_TRY(auto item, resolve_named_item(state.main_folders, path));
    if (holds_main_folder(state.main_folders, item)) return fail(file_error(Kind::MainFolderLocked));
    if (!item.has_parent_path() || !item.has_filename()) return fail(file_error(Kind::PathNotAllowed));
    const fs::path parent = item.parent_path();
    const std::string name(new_name);
    // The item itself does not block a change of its letter case.
    if (name_taken(parent, name, item.filename().native())) return fail(file_error(Kind::AlreadyExists, name));
    const fs::path new_path = parent / name;
    if (state.file_ops->rename(display_form_of(item), display_form_of(new_path)) != FileOpOutcome::completed)
        return fail(file_error(Kind::WindowsFailed));
    state.last_change.put(RenamedChange{item, new_path});
    return tool_path_of(state.main_folders, new_path);
}

Result<std::size_t, FileToolError> recycle_items(FileToolState& state, const std::vector<std::string>& paths) {
    BRIMVALE_TRY(auto items, resolve_item_list(state, paths));
    if (state.file_ops->recycle(display_forms(items)) != FileOpOutcome::completed)
        return fail(file_error(Kind::WindowsFailed));
    state.last_change.put(RecycledChange{});
    return items.size();
}

Result<std::string, FileToolError> undo_file_change(FileToolState& state) {
    auto change = state.last_change.take();
    if (!change) return fail(file_error(Kind::NothingToUndo));
    const auto& roots = state.main_folders;
    auto& ops = *state.file_ops;

    if (auto* moved = std::get_if<MovedChange>(&*change)) {
        for (const auto& [old_path, new_path] : moved->moves) {
            if (old_place_taken(old_path, new_path))
                return fail(file_error(Kind::AlreadyExists, tool_path_of(roots, old_path)));
            if (ops.move({display_form_of(new_path)}, display_form_of(old_path.parent_path())) != FileOpOutcome::completed)
                return fail(file_error(Kind::WindowsFailed));
        }
        return "moved " + std::to_string(moved->moves.size()) + " item(s) back";
    }
    if (auto* copied = std::get_if<CopiedChange>(&*change)) {
        std::vector<fs::path> left;
        for (const auto& c : copied->copies)
            if (exists_no_follow(c)) left.push_back(c);
        if (ops.recycle(display_forms(left)) != FileOpOutcome::completed) return fail(file_error(Kind::WindowsFailed));
        return "sent " + std::to_string(left.size()) + " copy(ies) to the Recycle Bin";
    }
    if (auto* renamed = std::get_if<RenamedChange>(&*change)) {
        if (old_place_taken(renamed->old_path, renamed->new_path))
            return fail(file_error(Kind::AlreadyExists, tool_path_of(roots, renamed->old_path)));
        if (ops.rename(display_form_of(renamed->new_path), display_form_of(renamed->old_path)) != FileOpOutcome::completed)
            return fail(file_error(Kind::WindowsFailed));
        return "renamed back to " + tool_path_of(roots, renamed->old_path);
    }
    if (auto* created = std::get_if<CreatedFolderChange>(&*change)) {
        // rmdir removes only an empty folder, and never a link put in its place.
        if (::rmdir(created->path.c_str()) != 0) return fail(file_error(Kind::WindowsFailed));
        return "removed the empty folder " + tool_path_of(roots, created->path);
    }
    state.last_change.put(RecycledChange{});
    return fail(file_error(Kind::RecycleNotUndoable));
}

}  // namespace brimvale::tools::files
