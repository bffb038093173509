#pragma once
// A command name checked against the catalogue while compiling: registering a command that
// command_catalogue.json does not list fails the build at the registration, naming
// `command_not_in_catalogue`.
#include <algorithm>
#include <string_view>

namespace brimvale::app {

inline constexpr std::string_view kCataloguedNames[] = {
#include "catalogue/command_names.inc"
};

consteval bool is_catalogued(std::string_view name) {
    return std::ranges::binary_search(kCataloguedNames, name);
}

// Deliberately not constexpr: reaching it while compiling is the error.
void command_not_in_catalogue();

class CommandName {
public:
    consteval CommandName(const char* text) : m_text(text) {  // NOLINT: implicit from a literal
        if (!is_catalogued(m_text)) command_not_in_catalogue();
    }
    // For tables built by tests of the table's own mechanics, which use made-up names.
    static constexpr CommandName uncatalogued(std::string_view text) { return CommandName(text, 0); }

    constexpr std::string_view text() const { return m_text; }

private:
    constexpr CommandName(std::string_view text, int) : m_text(text) {}
    std::string_view m_text;
};

}  // namespace brimvale::app
