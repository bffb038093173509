// Run by the build: fails it when the command table and the catalogue disagree.
#include <cstdio>

#include "app/command_catalogue.h"
#include "app/dispatcher.h"

int main() {
    auto faults = brimvale::app::command_table_faults(brimvale::app::command_table());
    for (const auto& fault : faults) std::fprintf(stderr, "command catalogue: %s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}
