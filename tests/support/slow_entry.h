#pragma once
// The busy GTK entry of the typing tests and bench (a program of its own, its key handler taking
// 10 ms a key), started on $DISPLAY and asked what it holds.
#include <chrono>
#include <cstdint>
#include <string>

#include "support/process.h"

namespace brimvale::testing {

class SlowEntry {
public:
    explicit SlowEntry(const std::string& program);
    ~SlowEntry();
    SlowEntry(const SlowEntry&) = delete;
    SlowEntry& operator=(const SlowEntry&) = delete;

    // False when the entry did not start or never had the input focus.
    bool ok() const { return m_window != 0; }
    std::int64_t id() const { return m_window; }
    void clear();
    // What the entry holds once it is `want`, or when the limit passed.
    std::string read(const std::string& want, std::chrono::milliseconds limit);

private:
    ChildProcess m_app;
    std::int64_t m_window = 0;
};

// 500 characters of dictation of which 40 are distinct Greek and Cyrillic letters, which neither a
// US nor a German keyboard has: more than an X server has spare key codes for.
std::string text_with_missing_characters();

}  // namespace brimvale::testing
