#pragma once
// The tray icon's menu: items in display order and one handler for all of them.
#include <string>
#include <vector>

namespace brimvale::shell {

struct TrayItem {
    std::string id;
    std::string label;
};

struct TrayConfig {
    std::string tooltip;
    std::vector<TrayItem> items;  // display order; enabled, no accelerators
};

}  // namespace brimvale::shell
