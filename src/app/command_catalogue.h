#pragma once
// Every command the page may call, as data: name, mode and parameters in declaration order, read
// from command_catalogue.json when the build is configured. The command table binds bodies to these
// rows; a row bound with other parameters or another mode, a registered command the catalogue does
// not list, and a listed command without a body (unless marked pending) are faults that fail the
// build (see command_table_faults).
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.h"

namespace brimvale::app {

struct CatalogueParam {
    ParamKind kind;
    std::string_view name;  // field name, `app`, or argument key
    std::string_view type;  // state type or argument type name; empty for the application handle
};

struct CatalogueEntry {
    std::string_view name;
    Mode mode;
    bool has_body;  // false while the row is marked pending
    std::vector<CatalogueParam> params;
};

const std::vector<CatalogueEntry>& command_catalogue();
const CatalogueEntry* find_catalogue_entry(std::string_view name);

// Empty when `decl` declares what the catalogue lists; otherwise what differs, for a test message.
// Runtime and internal parameters are the program's own business and are not compared.
std::string catalogue_mismatch(const CommandDecl& decl);

// Every way `table` and the catalogue disagree: rows registered twice or differing from the
// catalogue, pending rows that have a body, and rows with a body due that none provides.
std::vector<std::string> command_table_faults(const CommandTable& table);
// The same against another list of rows (its pending marks and bodies due); shapes are still
// compared with the catalogue's.
std::vector<std::string> command_table_faults(const CommandTable& table, const std::vector<CatalogueEntry>& rows);

}  // namespace brimvale::app
