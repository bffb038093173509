#include "launcher/app_catalog.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/channel.h"
#include "base/thread.h"
#include "launcher/icon_image.h"

namespace brimvale::launcher {

namespace {

using CatalogJob = std::function<void()>;

// The one-answer reply channel of a job; the worker fills it, the caller waits on it.
template <class T>
struct Reply {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> answer;
    bool done = false;

    void send(std::optional<T> value) {
        {
            std::lock_guard lock(mutex);
            answer = std::move(value);
            done = true;
        }
        ready.notify_all();
    }
};

class CatalogWorker final : public AppCatalog {
public:
    CatalogWorker(std::shared_ptr<platform::AppCatalogBackend> backend, CatalogWorkerOptions options)
        : m_backend(std::move(backend)), m_options(std::move(options)) {}

    void start() {
        if (m_options.fail_to_start || !m_backend) return;
        auto [sender, receiver] = make_channel<CatalogJob>(kCatalogQueueCapacity);
        try {
            NamedThread("app-catalog", [backend = m_backend, rx = std::move(receiver)](std::stop_token) mutable {
                backend->thread_started();
                while (auto job = rx.recv()) (*job)();
                backend->thread_ending();
            }).detach();
        } catch (const std::system_error&) {
            return;
        }
        m_sender = std::move(sender);
    }

    std::optional<std::vector<ShellApp>> list_shell_apps() override {
        return ask<std::vector<ShellApp>>([backend = m_backend] { return backend->list_shell_apps(); });
    }

    std::optional<PngBytes> render_icon(const std::string& target, std::uint32_t size) override {
        return ask<PngBytes>([backend = m_backend, target, size]() -> std::optional<PngBytes> {
            const std::uint32_t side = clamp_icon_size(size);
            auto bitmap = backend->draw_icon(target, side);
            if (!bitmap) return std::nullopt;
            return icon_png_from_bitmap(*bitmap, side);
        });
    }

private:
    template <class T, class Work>
    std::optional<T> ask(Work work) {
        auto reply = std::make_shared<Reply<T>>();
        {
            std::lock_guard lock(m_send_mutex);
            if (!m_sender) return std::nullopt;
            // The queue is bounded: wait for room while holding the lock, so callers queue in turn.
            CatalogJob job = [reply, work = std::move(work)] { reply->send(work()); };
            while (true) {
                const SendStatus status = m_sender->try_send(job);
                if (status == SendStatus::sent) break;
                if (status == SendStatus::closed) return std::nullopt;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        const MonoTime deadline = m_options.clock->now() + kCatalogReplyWait;
        std::unique_lock lock(reply->mutex);
        while (!reply->done) {
            if (m_options.clock->now() >= deadline) return std::nullopt;
            reply->ready.wait_for(lock, m_options.poll);
        }
        return std::move(reply->answer);
    }

    std::shared_ptr<platform::AppCatalogBackend> m_backend;
    CatalogWorkerOptions m_options;
    std::mutex m_send_mutex;
    std::optional<Sender<CatalogJob>> m_sender;
};

}  // namespace

std::shared_ptr<AppCatalog> spawn_app_catalog(std::shared_ptr<platform::AppCatalogBackend> backend,
                                              CatalogWorkerOptions options) {
    auto worker = std::make_shared<CatalogWorker>(std::move(backend), std::move(options));
    worker->start();
    return worker;
}

}  // namespace brimvale::launcher
