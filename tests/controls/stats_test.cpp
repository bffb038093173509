#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "controls/stats.h"
#include "platform/sim/sim_status.h"

using namespace brimvale;
using namespace brimvale::controls;
using namespace std::chrono_literals;
using platform::SystemReading;

class Stats : public ::testing::Test {
protected:
    std::shared_ptr<platform::sim::SimSystemInfo> reader = std::make_shared<platform::sim::SimSystemInfo>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

    static SystemReading counters(std::uint64_t received, std::uint64_t sent) {
        SystemReading r;
        r.interfaces = {{"eth0", received, sent}};
        return r;
    }
};

TEST_F(Stats, RatesCoverTheTimeSinceThePreviousSample) {
    reader->set_reading(counters(1'000'000, 500));
    StatsCollector collector(reader, clock);
    clock->advance(1500ms);
    reader->set_reading(counters(4'000'000, 2'000));
    auto s = collector.collect_stats();
    EXPECT_DOUBLE_EQ(s.download_bytes_per_sec, 2'000'000.0);
    EXPECT_DOUBLE_EQ(s.upload_bytes_per_sec, 1'000.0);

    // The same clock value again: no interval, no rate.
    reader->set_reading(counters(5'000'000, 3'000));
    s = collector.collect_stats();
    EXPECT_EQ(s.download_bytes_per_sec, 0.0);
    EXPECT_EQ(s.upload_bytes_per_sec, 0.0);

    // A counter that went backwards (adapter reset) and a new interface both count 0.
    clock->advance(1s);
    SystemReading reset = counters(10, 3'500);
    reset.interfaces.push_back({"wlan0", 9'000'000, 9'000'000});
    reader->set_reading(reset);
    s = collector.collect_stats();
    EXPECT_EQ(s.download_bytes_per_sec, 0.0);
    EXPECT_DOUBLE_EQ(s.upload_bytes_per_sec, 500.0);
}

TEST_F(Stats, TopApplications) {
    std::vector<platform::ProcessMemory> ps;
    for (int i = 0; i < 12; ++i) ps.push_back({"browser.exe", 100});
    ps.push_back({"Editor.exe", 50});
    ps.push_back({"setup.exe.exe", 10});
    ps.push_back({"NOTEPAD.EXE", 10});
    ps.push_back({"Tool.Exe", 10});
    ps.push_back({".exe", 5000});
    ps.push_back({"bash", 10});
    const auto apps = top_apps(ps);
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& a : apps) got.emplace_back(a.name, a.memory_bytes);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"browser", 1200}, {"Editor", 50}, {"NOTEPAD", 10}, {"Tool.Exe", 10}, {"bash", 10}}));

    SystemReading r;
    r.processes = ps;
    reader->set_reading(r);
    StatsCollector collector(reader, clock);
    EXPECT_EQ(collector.collect_stats().process_count, ps.size());
}

TEST_F(Stats, DisksSystemFirstThenByMount) {
    const std::vector<platform::DiskReading> disks = {
        {"D:\\", 10, 1}, {"C:\\", 10, 2}, {"A:\\", 10, 3}, {"E:\\", 0, 0}};
    auto mounts = [](const std::vector<DiskSpace>& d) {
        std::vector<std::string> out;
        for (const auto& x : d) out.push_back(x.mount);
        return out;
    };
    EXPECT_EQ(mounts(order_disks(disks, "c:\\")), (std::vector<std::string>{"C:\\", "A:\\", "D:\\"}));
    EXPECT_EQ(mounts(order_disks(disks, std::nullopt)), (std::vector<std::string>{"A:\\", "C:\\", "D:\\"}));
    EXPECT_EQ(mounts(order_disks({{"/home", 5, 1}, {"/", 5, 1}, {"/boot", 5, 1}}, "/")),
              (std::vector<std::string>{"/", "/boot", "/home"}));
    EXPECT_EQ(normalise_mount("c:\\//"), "C:");
    EXPECT_EQ(normalise_mount("//"), "");
}

TEST_F(Stats, RecordTextAndFolds) {
    SystemReading r;
    r.cpu_brand = "  \tSome CPU @ 3.00GHz \n";
    r.cpu_percent = 12.5f;
    r.memory_total = 16;
    r.memory_available = 6;
    r.uptime_ms = 12'999;
    r.gpu_percent = 120.0f;
    r.disks = {{"/", 100, 40}};
    reader->set_reading(r);
    StatsCollector collector(reader, clock);
    EXPECT_EQ(nlohmann::ordered_json(collector.collect_stats()).dump(),
              R"({"cpu_name":"Some CPU @ 3.00GHz","cpu_percent":12.5,"ram_used_bytes":10,"ram_total_bytes":16,)"
              R"("gpu_percent":100.0,"process_count":0,"top_apps":[],"disks":[{"mount":"/","total_bytes":100,"available_bytes":40}],)"
              R"("download_bytes_per_sec":0.0,"upload_bytes_per_sec":0.0,"uptime_secs":12})");
    r.cpu_percent = std::nanf("");
    r.gpu_percent.reset();
    reader->set_reading(r);
    const auto j = nlohmann::ordered_json(collector.collect_stats());
    EXPECT_TRUE(j["cpu_percent"].is_null());
    EXPECT_TRUE(j["gpu_percent"].is_null());
}
