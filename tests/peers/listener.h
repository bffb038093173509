#pragma once
// Inside the peers only: a loopback listener that serves each connection on a thread of its own
// and can stop every one of them, however they are blocked.
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "peers/test_pki.h"

namespace brimvale::peers::detail {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

class Listener {
public:
    using Serve = std::function<void(tcp::socket)>;

    explicit Listener(const std::optional<PemPair>& tls);
    ~Listener() { stop(); }
    void start(const char* thread_name, Serve serve);
    void stop();

    std::uint16_t port() const { return m_port; }
    bool secure() const { return m_tls.has_value(); }
    ssl::context& tls() { return *m_tls; }
    std::size_t connections() const;
    bool wait_for_connections(std::size_t n, std::chrono::milliseconds limit) const;

    // Blocks until stop(): a peer that stalls.
    void hold() const;
    bool stopping() const;

    // Ends a connection with a TCP reset instead of an orderly close.
    static void reset(tcp::socket& socket);

private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor{m_io};
    std::optional<ssl::context> m_tls;
    std::uint16_t m_port = 0;
    std::thread m_accept_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::size_t m_connections = 0;
    std::set<int> m_open;
    std::vector<std::thread> m_threads;
};

}  // namespace brimvale::peers::detail
