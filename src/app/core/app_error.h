#pragma once

#include <QString>

#include <expected>
#include <optional>
#include <utility>

namespace beamup {

// What went wrong, for the user (message) and for the log (detail).
struct AppError {
    QString message;
    std::optional<QString> detail;
    // The account behind this failure must be signed in again.
    bool needsReconnect = false;

    // The form written into log lines: "message" or "message  <<detail>>".
    [[nodiscard]] QString toString() const
    {
        if (!detail)
            return message;
        return message + QStringLiteral("  <<") + *detail + QStringLiteral(">>");
    }

    friend bool operator==(const AppError &, const AppError &) = default;
};

template <typename T>
using Result = std::expected<T, AppError>;

// The one shared success without a value.
[[nodiscard]] inline Result<void> Ok() { return {}; }

namespace Err {

struct Options {
    std::optional<QString> detail = std::nullopt;
    bool needsReconnect = false;
};

// The usual way to fail: `return Err::of("Could not start the broadcast.", {.detail = body});`
[[nodiscard]] inline std::unexpected<AppError> of(QString message, Options options = {})
{
    return std::unexpected(AppError{std::move(message), std::move(options.detail), options.needsReconnect});
}

} // namespace Err

// Hands the error of a failed result on, as a failure of the caller's own result type:
// `if (!r) return errorOf(r);`
template <typename T>
[[nodiscard]] std::unexpected<AppError> errorOf(const Result<T> &result)
{
    return std::unexpected(result.error());
}

template <typename T>
[[nodiscard]] bool isOk(const Result<T> &result) { return result.has_value(); }

template <typename T>
[[nodiscard]] std::optional<T> valueOrNull(const Result<T> &result)
{
    if (result)
        return *result;
    return std::nullopt;
}

// A result without value has no value to give, whether it succeeded or not.
[[nodiscard]] inline std::optional<std::monostate> valueOrNull(const Result<void> &) { return std::nullopt; }

template <typename T>
[[nodiscard]] std::optional<AppError> errorOrNull(const Result<T> &result)
{
    if (result)
        return std::nullopt;
    return result.error();
}

// Calls onValue with the value of a success, or onError with the error of a failure.
template <typename T, typename OnValue, typename OnError>
decltype(auto) fold(const Result<T> &result, OnValue &&onValue, OnError &&onError)
{
    if constexpr (std::is_void_v<T>) {
        if (result)
            return std::forward<OnValue>(onValue)();
        return std::forward<OnError>(onError)(result.error());
    } else {
        if (result)
            return std::forward<OnValue>(onValue)(*result);
        return std::forward<OnError>(onError)(result.error());
    }
}

} // namespace beamup
