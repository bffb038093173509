#pragma once
// Small pieces the command tests share.
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "shell/ipc.h"

namespace brimvale::app::testing {

// The names of rows made for a test: they test the table itself, not the catalogue.
constexpr CommandName made_up(std::string_view name) { return CommandName::uncatalogued(name); }

// A reply's value as a tree, whether the body answered with a tree or with written text.
inline nlohmann::json reply_tree(shell::ReplyValue value) {
    if (auto* text = std::get_if<shell::JsonText>(&value)) return nlohmann::json::parse(text->text);
    return std::get<nlohmann::ordered_json>(std::move(value));
}

}  // namespace brimvale::app::testing
