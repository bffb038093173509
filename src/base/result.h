#pragma once
// Results instead of exceptions: every fallible step returns Result<T, E>.
#include <expected>
#include <string>
#include <utility>

namespace brimvale {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

template <class E>
using Unexpected = std::unexpected<E>;

template <class E>
[[nodiscard]] constexpr std::unexpected<std::decay_t<E>> fail(E&& error) {
    return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// A plain user-facing error text, for domains whose only member is a message.
struct TextError {
    std::string message;
    const std::string& text() const { return message; }
};

}  // namespace brimvale

// Propagates the error of `expr` in one line; binds the value to `var`.
#define BRIMVALE_CONCAT_INNER(a, b) a##b
#define BRIMVALE_CONCAT(a, b) BRIMVALE_CONCAT_INNER(a, b)
#define BRIMVALE_TRY(var, expr)                                        \
    auto BRIMVALE_CONCAT(brimvale_try_, __LINE__) = (expr);           \
    if (!BRIMVALE_CONCAT(brimvale_try_, __LINE__))                    \
        return std::unexpected(std::move(BRIMVALE_CONCAT(brimvale_try_, __LINE__)).error()); \
    var = std::move(*BRIMVALE_CONCAT(brimvale_try_, __LINE__))
#define BRIMVALE_TRY_VOID(expr)                                        \
    do {                                                               \
        auto brimvale_try_v = (expr);                                  \
        if (!brimvale_try_v) return std::unexpected(std::move(brimvale_try_v).error()); \
    } while (0)
