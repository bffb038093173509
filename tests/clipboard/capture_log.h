#pragma once
// What a clipboard capture under test has told: a count of its events, to wait on, and a wait
// until a copy is the newest record of the history.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "clipboard/capture.h"
#include "clipboard/commands.h"
#include "clipboard/history.h"

namespace brimvale::test {

struct EventLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t count = 0;
    clipboard::ClipEventSink sink() {
        return [this](std::string_view, const nlohmann::json&) {
            std::lock_guard lock(mutex);
            ++count;
            cv.notify_all();
        };
    }
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return count >= n; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return count;
    }
};

// Until `text` is the newest record. Not merely the next event: a change that comes while the one
// before is still read makes both reads find it, and the second only re-dates it.
inline bool wait_newest_record(const clipboard::ClipboardHistory& history, EventLog& log, const std::string& text,
                               std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto seen = log.size();
        const auto list = clipboard::clipboard_list(history, "", std::nullopt);
        if (list && !list->empty() && list->front().text == text) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return false;
        log.wait_for(seen + 1, left);
    }
}

}  // namespace brimvale::test
