#pragma once
// A cell that is filled once in the set-up step and read from any thread afterwards.
#include <memory>
#include <mutex>

namespace brimvale::voice {

template <class T>
class SetOnce {
public:
    // False (and the cell unchanged) when it was filled before.
    bool set(std::shared_ptr<T> value) {
        std::lock_guard lock(m_mutex);
        if (m_value) return false;
        m_value = std::move(value);
        return true;
    }
    std::shared_ptr<T> get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<T> m_value;
};

}  // namespace brimvale::voice
