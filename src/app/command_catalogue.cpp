#include "app/command_catalogue.h"

#include <algorithm>
#include <string>

namespace brimvale::app {

namespace {

constexpr CatalogueParam st(std::string_view type, std::string_view field) {
    return {ParamKind::state, field, type};
}
constexpr CatalogueParam app() { return {ParamKind::app, "app", ""}; }
constexpr CatalogueParam ar(std::string_view key, std::string_view type) {
    return {ParamKind::argument, key, type};
}

std::vector<CatalogueEntry> build_catalogue() {
    return {
#include "catalogue/command_rows.inc"
    };
}

std::string describe(ParamKind kind, std::string_view name, std::string_view type) {
    const char* k = kind == ParamKind::state ? "state" : kind == ParamKind::app ? "app" : kind == ParamKind::argument ? "arg" : "runtime";
    return std::string(k) + " " + std::string(name) + ":" + std::string(type);
}

}  // namespace

void command_not_in_catalogue() {}

const std::vector<CatalogueEntry>& command_catalogue() {
    static const std::vector<CatalogueEntry> catalogue = build_catalogue();
    return catalogue;
}

const CatalogueEntry* find_catalogue_entry(std::string_view name) {
    for (const auto& entry : command_catalogue())
        if (entry.name == name) return &entry;
    return nullptr;
}

std::string catalogue_mismatch(const CommandDecl& decl) {
    const auto* entry = find_catalogue_entry(decl.name);
    if (!entry) return decl.name + " is not a command of the catalogue";
    if (entry->mode != decl.mode) return decl.name + " has the wrong mode";
    std::vector<const ParamDecl*> declared;
    for (const auto& p : decl.params)
        if (p.kind != ParamKind::runtime && p.kind != ParamKind::internal) declared.push_back(&p);
    std::string problems;
    const auto count = std::max(declared.size(), entry->params.size());
    for (std::size_t i = 0; i < count; ++i) {
        std::string want = i < entry->params.size()
                               ? describe(entry->params[i].kind, entry->params[i].name, entry->params[i].type)
                               : "nothing";
        std::string got = "nothing";
        if (i < declared.size()) {
            const auto& d = *declared[i];
            // Which type stands for the application handle is the shell's choice.
            got = describe(d.kind, d.name, d.kind == ParamKind::app ? "" : d.type);
        }
        if (want != got) problems += " parameter " + std::to_string(i + 1) + ": expected " + want + ", declared " + got + ";";
    }
    return problems.empty() ? "" : decl.name + ":" + problems;
}

std::vector<std::string> command_table_faults(const CommandTable& table) {
    return command_table_faults(table, command_catalogue());
}

std::vector<std::string> command_table_faults(const CommandTable& table, const std::vector<CatalogueEntry>& rows) {
    std::vector<std::string> faults;
    for (const auto& name : table.duplicates()) faults.push_back(name + " is registered twice");
    for (const auto& row : table.rows()) {
        if (auto mismatch = catalogue_mismatch(row.decl); !mismatch.empty()) faults.push_back(std::move(mismatch));
        const auto entry = std::ranges::find(rows, std::string_view(row.decl.name), &CatalogueEntry::name);
        if (entry != rows.end() && !entry->has_body)
            faults.push_back(row.decl.name + " has a body but the catalogue marks it pending");
    }
    for (const auto& entry : rows)
        if (entry.has_body && !table.find(entry.name))
            faults.push_back(std::string(entry.name) + " has no body (mark it pending until it has one)");
    return faults;
}

}  // namespace brimvale::app
