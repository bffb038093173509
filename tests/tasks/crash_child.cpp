// Loops scheduler ticks on a database until it is killed: each tick is 5 minutes later than the
// last on a simulated clock that carries on from the newest run in the file. Every action appends
// "task_id scheduled_utc" to a log with one write, so a test can count what really ran.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/migrations.h"
#include "tasks/scheduler_tick.h"

using namespace brimvale;

namespace {

class LoggingRunner final : public tasks::TaskRunner {
public:
    LoggingRunner(store::StoreHandle store, int fd, const std::int64_t& now) : m_store(std::move(store)), m_fd(fd), m_now(now) {}

    tasks::RunOutcome execute_task_action(const std::string&, const std::string& payload, const std::string&) override {
        // The payload holds the task id; the claimed row of this tick holds the occurrence.
        const std::int64_t id = std::atoll(payload.c_str());
        auto scheduled = m_store.run([&](store::Connection& conn) {
            return conn.query_optional(
                "SELECT scheduled_utc FROM task_runs WHERE task_id = ? AND started_utc = ? AND status = 'claimed'",
                [](store::Statement& s) { return s.read_int64(0); }, id, m_now);
        });
        if (!scheduled || !*scheduled) std::abort();  // an action without its claim
        const std::string line = std::to_string(id) + " " + std::to_string(**scheduled) + "\n";
        if (::write(m_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
        return {true, "logged"};
    }

private:
    store::StoreHandle m_store;
    int m_fd;
    const std::int64_t& m_now;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    auto opened = store::open_store(argv[1]);
    if (!opened) return 3;
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 4;
    std::int64_t now = std::atoll(argv[3]);
    auto newest = opened->run([](store::Connection& conn) {
        return conn.query_optional("SELECT COALESCE(MAX(started_utc), 0) FROM task_runs",
                                   [](store::Statement& s) { return s.read_int64(0); });
    });
    if (newest && *newest && **newest > now) now = **newest;
    LoggingRunner runner(*opened, fd, now);
    std::puts("ready");
    std::fflush(stdout);
    while (true) {
        now += 300;
        (void)tasks::scheduler_tick(*opened, runner, now);
    }
}
