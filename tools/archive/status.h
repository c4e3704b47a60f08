#pragma once
// Success, or the one-line reason for a failure; the mains alone print it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace archive {

struct [[nodiscard]] Status {
    std::string error;

    static Status success() { return {}; }
    static Status failure(std::string reason) { return {std::move(reason)}; }
    bool ok() const noexcept { return error.empty(); }
};

// "what: <system message>" for a failed system call.
Status systemFailure(std::string_view what, int errorNumber);

template <typename T>
struct [[nodiscard]] Result {
    std::optional<T> value;
    std::string error;

    static Result success(T v) { return {std::move(v), {}}; }
    static Result failure(std::string reason) { return {std::nullopt, std::move(reason)}; }
    explicit operator bool() const noexcept { return value.has_value(); }
};

} // namespace archive
