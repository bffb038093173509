#include "support/private_system_bus.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace brimvale::testing {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";
// Where the daemon did not start: an address at which no bus can answer.
constexpr const char* kNoBus = "unix:path=/nonexistent/brimvale-test-no-bus";

void stop(ChildProcess& child) {
    if (!child.started()) return;
    // A stalled one could not act on the end.
    child.signal(SIGCONT);
    child.signal(SIGTERM);
    (void)child.wait(std::chrono::seconds(5));
}

}  // namespace

// A template given by its file's path logs under that file's name, inside the bus's folder.
std::filesystem::path PrivateSystemBus::log_path(const std::string& name) const {
    return m_dir / (std::filesystem::path(name).filename().string() + ".log");
}

PrivateSystemBus::PrivateSystemBus() {
    if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) m_previous = previous;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoBus, 1);
    char pattern[] = "/tmp/brimvale-bus-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    m_dir = pattern;
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    // A bus of the session kind whose only activatable services are the test's own.
    std::filesystem::create_directories(m_dir / "services");
    std::ofstream(m_dir / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" << m_dir.string() << "</listen>\n"
           "  <servicedir>" << (m_dir / "services").string() << "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    m_daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--config-file=" + (m_dir / "bus.conf").string(), "--nofork", "--nopidfile",
        "--print-address=1"});
    if (!m_daemon->started()) return;
    auto address = m_daemon->read_line(kStartLimit);
    if (!address || address->empty()) return;
    m_address = *address;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
    auto bus = platform::dbus::connect(platform::dbus::Bus::system);
    if (bus) m_bus = std::move(*bus);
}

PrivateSystemBus::~PrivateSystemBus() {
    m_bus.reset();
    for (auto& [name, mock] : m_mocks) stop(*mock);
    m_mocks.clear();
    if (m_daemon) stop(*m_daemon);
    m_daemon.reset();
    if (m_previous) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_previous->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

bool PrivateSystemBus::start_logind_with_session(const std::string& id) {
    constexpr const char* kLogin = "org.freedesktop.login1";
    return start_template("logind", kLogin) &&
           call(kLogin, "/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession",
                g_variant_new("(ssusb)", id.c_str(), "seat0", guint32(::getuid()), "tester", TRUE))
               .has_value();
}

bool PrivateSystemBus::start_template(const std::string& name, const std::string& bus_name,
                                      const std::string& parameters) {
    if (!ok()) return false;
    std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", name,
                                  "--logfile", log_path(name).string()};
    if (!parameters.empty()) {
        argv.emplace_back("--parameters");
        argv.push_back(parameters);
    }
    auto mock = std::make_unique<ChildProcess>(argv, std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + m_address});
    if (!mock->started()) return false;
    m_mocks[name] = std::move(mock);
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto owned = platform::dbus::name_has_owner(m_bus.get(), bus_name);
        if (owned && *owned) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool PrivateSystemBus::add_service(const std::string& bus_name, const std::vector<std::string>& argv) {
    if (!ok() || argv.empty()) return false;
    std::string exec;
    for (const auto& arg : argv) exec += (exec.empty() ? "" : " ") + ("\"" + arg + "\"");
    std::ofstream(m_dir / "services" / (bus_name + ".service"))
        << "[D-BUS Service]\nName=" << bus_name << "\nExec=" << exec << "\n";
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig").has_value();
}

bool PrivateSystemBus::add_template_service(const std::string& name, const std::string& bus_name) {
    return add_service(bus_name, {"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + m_address, "/usr/bin/python3", "-m",
                                  "dbusmock", "--system", "--template", name, "--logfile", log_path(name).string()});
}

void PrivateSystemBus::stop_template(const std::string& name) {
    auto found = m_mocks.find(name);
    if (found == m_mocks.end()) return;
    stop(*found->second);
    m_mocks.erase(found);
}

void PrivateSystemBus::signal_template(const std::string& name, int sig) {
    if (auto found = m_mocks.find(name); found != m_mocks.end()) found->second->signal(sig);
}

Result<platform::dbus::VariantPtr, platform::dbus::CallError> PrivateSystemBus::call(
    const std::string& bus_name, const std::string& path, const std::string& interface, const std::string& method,
    GVariant* args) {
    if (!ok()) return fail(platform::dbus::CallError{"", "no private bus"});
    return platform::dbus::call(m_bus.get(), bus_name, path, interface, method, args);
}

std::vector<PrivateSystemBus::Call> PrivateSystemBus::calls(const std::string& bus_name, const std::string& path) {
    std::vector<Call> out;
    auto reply = call(bus_name, path, kMockInterface, "GetCalls");
    if (!reply || !g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(a(tsav))"))) return out;
    platform::dbus::VariantPtr list(g_variant_get_child_value(reply->get(), 0));
    const gsize n = g_variant_n_children(list.get());
    for (gsize i = 0; i < n; ++i) {
        platform::dbus::VariantPtr entry(g_variant_get_child_value(list.get(), i));
        platform::dbus::VariantPtr method(g_variant_get_child_value(entry.get(), 1));
        platform::dbus::VariantPtr args(g_variant_get_child_value(entry.get(), 2));
        // The arguments come boxed one by one; they are shown as the tuple the method took.
        const gsize count = g_variant_n_children(args.get());
        std::vector<GVariant*> items;
        for (gsize k = 0; k < count; ++k) {
            platform::dbus::VariantPtr boxed(g_variant_get_child_value(args.get(), k));
            items.push_back(g_variant_get_variant(boxed.get()));
        }
        platform::dbus::VariantPtr tuple(g_variant_ref_sink(g_variant_new_tuple(items.data(), items.size())));
        for (GVariant* item : items) g_variant_unref(item);
        gchar* text = g_variant_print(tuple.get(), FALSE);
        out.push_back({g_variant_get_string(method.get(), nullptr), text});
        g_free(text);
    }
    return out;
}

void PrivateSystemBus::clear_calls(const std::string& bus_name, const std::string& path) {
    (void)call(bus_name, path, kMockInterface, "ClearCalls");
}

std::vector<std::string> PrivateSystemBus::log(const std::string& name) const {
    std::vector<std::string> out;
    std::ifstream in(log_path(name));
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return out;
}

}  // namespace brimvale::testing
