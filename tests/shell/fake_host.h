#pragma once
// A host without windows or network: main-thread work runs at once, messages are collected.
#include <deque>
#include <mutex>

#include "shell/host.h"

namespace brimvale::shell::testing {

class FakeHost final : public Host {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> broadcasts;
        HostEvents* events = nullptr;
        int exit_code = -1;
    };
    explicit FakeHost(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    Result<void, std::string> create_windows(const AppContext&, HostEvents& events) override {
        m_shared->events = &events;
        return {};
    }
    std::shared_ptr<Window> window(std::string_view) const override { return nullptr; }
    std::vector<std::string> local_origins() const override { return {"test://local"}; }
    void post(std::function<void()> fn) override { fn(); }
    bool on_main_thread() const override { return true; }
    void broadcast(std::string message) override {
        std::lock_guard lock(m_shared->mutex);
        m_shared->broadcasts.push_back(std::move(message));
    }
    Result<void, std::string> create_tray(const TrayConfig&) override { return {}; }
    int run_loop() override {
        m_shared->events->loop_ready();
        return m_shared->exit_code;
    }
    void request_exit(int code) override { m_shared->exit_code = code; }
    Result<std::filesystem::path, std::string> data_dir(std::string_view) const override { return fail(std::string("none")); }
    std::optional<std::string> single_instance_key(std::string_view) const override { return std::nullopt; }
    const platform::Facilities& facilities() const override { return m_facilities; }

private:
    std::shared_ptr<Shared> m_shared;
    platform::Facilities m_facilities;
};

}  // namespace brimvale::shell::testing
