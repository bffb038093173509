#pragma once
// A yes-or-no state and the callbacks that follow it (the session's lock, its activity). Callbacks
// are called under one mutex with each real turn: a handle that ends waits for a call in progress,
// and none comes after it. Held by a shared_ptr, so a handle may outlive whoever turns the flag.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace brimvale::platform {

class FlagFollowers : public std::enable_shared_from_this<FlagFollowers> {
public:
    using Changed = std::function<void(bool value)>;

    explicit FlagFollowers(bool value) : m_value(value) {}

    bool value() const;
    // `now` is the value as `changed` starts to follow it.
    std::shared_ptr<void> follow(Changed changed, bool& now);
    // Tells every follower when it is a turn; false when it was not.
    bool set(bool value);

private:
    mutable std::mutex m_mutex;
    bool m_value;
    std::uint64_t m_next = 1;
    std::map<std::uint64_t, Changed> m_followers;
};

}  // namespace brimvale::platform
