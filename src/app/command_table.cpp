#include "app/command_table.h"

#include <cstdlib>
#include <cxxabi.h>

namespace brimvale::app {

void CommandTable::add(CommandRow row) {
    m_index.try_emplace(row.decl.name, m_rows.size());
    m_rows.push_back(std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
    auto it = m_index.find(std::string(name));
    return it == m_index.end() ? nullptr : &m_rows[it->second];
}

std::vector<std::string> CommandTable::duplicates() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_index.at(m_rows[i].decl.name) != i) out.push_back(m_rows[i].decl.name);
    return out;
}

std::string short_type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace brimvale::app
