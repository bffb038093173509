#include "support/slow_entry.h"

#include <thread>

#include "base/text.h"

namespace brimvale::testing {

using namespace std::chrono_literals;

SlowEntry::SlowEntry(const std::string& program)
    : m_app({program}, {"GTK_IM_MODULE=gtk-im-context-simple", "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                        "ASAN_OPTIONS=detect_leaks=0"}) {
    if (auto id = m_app.read_line(30s); id && !id->empty()) m_window = std::stoll(*id);
}

SlowEntry::~SlowEntry() {
    m_app.close_stdin();
    (void)m_app.wait(10s);
}

void SlowEntry::clear() {
    if (m_app.write_line("clear")) (void)m_app.read_line(10s);
}

std::string SlowEntry::read(const std::string& want, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
        if (!m_app.write_line("text")) break;
        text = m_app.read_line(10s).value_or("");
        if (text == want) break;
        std::this_thread::sleep_for(50ms);
    }
    return text;
}

std::string text_with_missing_characters() {
    const std::string filler = "Dictated words go here, one after another. ";
    std::string text;
    std::size_t missing = 0;
    for (std::size_t i = 0; scalar_count(text) < 500; ++i) {
        if (i % 12 == 5 && missing < 40) {
            append_utf8(text, missing < 24 ? char32_t(0x3B1 + missing) : char32_t(0x430 + missing - 24));
            ++missing;
        } else {
            text += filler[i % filler.size()];
        }
    }
    return text;
}

}  // namespace brimvale::testing
