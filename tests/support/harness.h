#pragma once
// The harness as a child process: reads its ready line, then talks to its page bridge and its
// control channel.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/harness_client.h"
#include "support/process.h"

namespace brimvale::testing {

class Harness {
public:
    // `env` entries ("KEY=value") are added to the harness's environment.
    // `args` go after the data folder (--endpoints, --ca-file, --sim).
    // As the page does, the page connection says at once that its handlers are in place, unless
    // `say_ready` is false (see say_page_ready).
    explicit Harness(const std::filesystem::path& data_dir, const std::vector<std::string>& env = {},
                     const std::vector<std::string>& args = {}, bool say_ready = true)
        : m_child(command_line(data_dir, args), env) {
        using namespace std::chrono_literals;
        auto line = m_child.read_line(60s);
        if (!line) return;
        m_ready = json::parse(*line);
        m_ipc = std::make_unique<WsClient>(m_ready["ipc"].get<std::string>());
        m_control = std::make_unique<WsClient>(m_ready["control"].get<std::string>());
        if (say_ready) say_page_ready();
    }
    bool ready() const { return m_ipc != nullptr; }

    // Says the page is ready; gives the events the harness held for it, as sent, which come
    // before the answer.
    std::vector<std::string> say_page_ready() {
        m_ipc->send({{"id", "page-ready"}, {"cmd", "event:ready"}, {"args", json::object()}});
        std::vector<std::string> held;
        while (true) {
            auto text = m_ipc->receive_text();
            auto m = json::parse(text);
            if (m.contains("event")) {
                held.push_back(std::move(text));
                continue;
            }
            EXPECT_EQ(m, (json{{"id", "page-ready"}, {"ok", true}, {"value", nullptr}}));
            return held;
        }
    }
    static std::vector<std::string> command_line(const std::filesystem::path& data_dir,
                                                 const std::vector<std::string>& args) {
        std::vector<std::string> out{BRIMVALE_HARNESS_PATH, "--data-dir", data_dir.string()};
        out.insert(out.end(), args.begin(), args.end());
        return out;
    }
    ChildProcess& process() { return m_child; }
    WsClient& ipc() { return *m_ipc; }
    // For a second page connection.
    std::string ipc_url() const { return m_ready["ipc"].get<std::string>(); }

    // The whole reply, for a request that is meant to be refused.
    json control_reply(json request) { return m_control->call(request); }
    // The reply as sent.
    std::string control_text(const json& request) {
        m_control->send(request);
        return m_control->receive_text();
    }

    json control(json request) {
        auto reply = m_control->call(request);
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        return reply["value"];
    }

    // The raw reply text of one command.
    std::string call_text(int id, const std::string& cmd, json args = json::object()) {
        m_ipc->send({{"id", id}, {"cmd", cmd}, {"args", args}});
        while (true) {
            auto text = m_ipc->receive_text();
            if (!json::parse(text).contains("event")) return text;
        }
    }

    json call(int id, const std::string& cmd, json args = json::object()) { return json::parse(call_text(id, cmd, std::move(args))); }

    // Waits for the island's click-through state to become `ignoring`, on the condition itself.
    bool wait_for_click_through(bool ignoring) {
        using namespace std::chrono_literals;
        for (int i = 0; i < 2000; ++i) {
            if (control({{"op", "window_state"}})["ignore_cursor_events"] == ignoring) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    ChildProcess m_child;
    json m_ready;
    std::unique_ptr<WsClient> m_ipc;
    std::unique_ptr<WsClient> m_control;
};

}  // namespace brimvale::testing
