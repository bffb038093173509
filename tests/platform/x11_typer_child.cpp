// Types one text, read from stdin, into the window given, for the typing tests that kill a typing
// process in the middle of a text. Says "typing" once it is about to start.
#include <iostream>
#include <string>

#include "platform/linux/x11_keys.h"
#include "platform/synthetic_input.h"
#include "voice/keyboard_typer.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string text;
    if (!std::getline(std::cin, text)) return 2;
    auto typer = std::make_shared<brimvale::voice::KeyboardTyper>(brimvale::platform::make_x11_synthetic_input(),
                                                                  brimvale::platform::make_x11_keys().state);
    std::cout << "typing" << std::endl;
    const auto refused = brimvale::voice::deliver_dictation({text, typer, std::stoll(argv[1])}, {});
    std::cout << (refused ? *refused : std::string("done")) << std::endl;
    return 0;
}
