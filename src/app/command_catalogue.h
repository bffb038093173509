#pragma once
// Every command the page may call, as data: name, mode and parameters in declaration order. The
// command table binds bodies to these rows; a row bound with other parameters or another mode is a
// fault the table test catches.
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
    std::vector<CatalogueParam> params;
};

const std::vector<CatalogueEntry>& command_catalogue();
const CatalogueEntry* find_catalogue_entry(std::string_view name);

// Empty when `decl` declares what the catalogue lists; otherwise what differs, for a test message.
// Runtime and internal parameters are the program's own business and are not compared.
std::string catalogue_mismatch(const CommandDecl& decl);

}  // namespace brimvale::app
