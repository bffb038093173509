#include "peers/listener.h"

#include "base/thread.h"

namespace brimvale::peers::detail {

Listener::Listener(const std::optional<PemPair>& tls) {
    if (tls) {
        m_tls.emplace(ssl::context::tls_server);
        m_tls->use_certificate_chain(asio::buffer(tls->cert_pem));
        m_tls->use_private_key(asio::buffer(tls->key_pem), ssl::context::pem);
    }
    tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
    m_acceptor.open(at.protocol());
    m_acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_acceptor.bind(at);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
}

void Listener::start(const char* thread_name, Serve serve) {
    m_accept_thread = std::thread([this, thread_name, serve = std::move(serve)] {
        set_current_thread_name("peer-accept");
        while (true) {
            tcp::socket socket(m_io);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
            if (ec) continue;
            // Replies go out in pieces; Nagle's wait would add 40 ms to every exchange.
            socket.set_option(tcp::no_delay(true), ec);
            int fd = socket.native_handle();
            m_open.insert(fd);
            ++m_connections;
            m_changed.notify_all();
            m_threads.emplace_back([this, thread_name, serve, fd, s = std::move(socket)]() mutable {
                set_current_thread_name(thread_name);
                try {
                    serve(std::move(s));
                } catch (...) {
                    // A client that goes away mid-exchange ends only its own connection.
                }
                std::lock_guard lock(m_mutex);
                m_open.erase(fd);
            });
        }
    });
}

void Listener::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
        m_changed.notify_all();
    }
    if (m_accept_thread.joinable()) m_accept_thread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (auto& t : threads) t.join();
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
}

std::size_t Listener::connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

bool Listener::wait_for_connections(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_connections >= n; });
}

void Listener::hold() const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stopping; });
}

bool Listener::stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void Listener::reset(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

}  // namespace brimvale::peers::detail
