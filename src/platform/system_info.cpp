#include "platform/system_info.h"

#include "base/text.h"

namespace brimvale::platform {

namespace {

void strip_suffix_repeatedly(std::string& name, std::string_view suffix) {
    while (std::string_view(name).ends_with(suffix)) name.resize(name.size() - suffix.size());
}

}  // namespace

std::string application_name(std::string_view executable) {
    std::string name = to_valid_utf8(executable);
    strip_suffix_repeatedly(name, ".exe");
    strip_suffix_repeatedly(name, ".EXE");
    return name;
}

}  // namespace brimvale::platform
