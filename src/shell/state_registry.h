#pragma once
// The managed-state registry: shared objects registered once at set-up and looked up by type.
#include <any>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace brimvale::shell {

class StateRegistry {
public:
    // Registers `value` under its type; the first registration wins. Returns false if one existed.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_mutex);
        return m_states.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered object, or null.
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(m_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        if (it == m_states.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    // A lookup that must succeed: a missing state is a wiring fault and ends the program.
    template <class T>
    std::shared_ptr<T> state() const {
        auto value = try_state<T>();
        if (!value) {
            std::fprintf(stderr, "state not managed for field: %s\n", typeid(T).name());
            std::abort();
        }
        return value;
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::any> m_states;
};

}  // namespace brimvale::shell
