#pragma once
// A lock-free single-producer single-consumer ring of samples between the engine thread and a
// stream callback. Both ends copy in blocks and never allocate after construction.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

namespace brimvale::audio {

class SampleRing {
public:
    explicit SampleRing(std::size_t capacity) : m_buffer(capacity + 1) {}
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    std::size_t capacity() const { return m_buffer.size() - 1; }

    // Producer side: stores as much of `samples` as fits and says how many that was.
    std::size_t push(std::span<const float> samples) {
        const std::size_t size = m_buffer.size();
        const std::size_t write = m_write.load(std::memory_order_relaxed);
        const std::size_t read = m_read.load(std::memory_order_acquire);
        const std::size_t free = (read + size - write - 1) % size;
        const std::size_t n = std::min(free, samples.size());
        const std::size_t first = std::min(n, size - write);
        std::copy_n(samples.begin(), first, m_buffer.begin() + static_cast<std::ptrdiff_t>(write));
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), n - first, m_buffer.begin());
        m_write.store((write + n) % size, std::memory_order_release);
        return n;
    }

    // Consumer side: takes up to `out.size()` samples, the wrap-around as two copies.
    std::size_t pop(std::span<float> out) {
        const std::size_t size = m_buffer.size();
        const std::size_t read = m_read.load(std::memory_order_relaxed);
        const std::size_t write = m_write.load(std::memory_order_acquire);
        const std::size_t available = (write + size - read) % size;
        const std::size_t n = std::min(available, out.size());
        const std::size_t first = std::min(n, size - read);
        std::copy_n(m_buffer.begin() + static_cast<std::ptrdiff_t>(read), first, out.begin());
        std::copy_n(m_buffer.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
        m_read.store((read + n) % size, std::memory_order_release);
        return n;
    }

    // Consumer side: drops everything queued at this moment.
    void discard() { m_read.store(m_write.load(std::memory_order_acquire), std::memory_order_release); }

    // Either side; a snapshot.
    std::size_t queued() const {
        const std::size_t size = m_buffer.size();
        return (m_write.load(std::memory_order_acquire) + size - m_read.load(std::memory_order_acquire)) % size;
    }
    bool empty() const { return queued() == 0; }

private:
    std::vector<float> m_buffer;
    std::atomic<std::size_t> m_read{0};
    std::atomic<std::size_t> m_write{0};
};

}  // namespace brimvale::audio
