#pragma once
// A value, or the one-line reason why there is none; the mains alone print it.
#include <optional>
#include <string>
#include <utility>

namespace karv {

// Success, or the one-line reason why not: an outcome with no value.
struct [[nodiscard]] Status {
    std::string error;

    static Status success() { return {}; }
    static Status failure(std::string reason) { return {std::move(reason)}; }
    bool ok() const noexcept { return error.empty(); }
};

template <typename T>
struct [[nodiscard]] Outcome {
    std::optional<T> value;
    std::string error;

    static Outcome success(T result) { return {std::move(result), {}}; }
    static Outcome failure(std::string reason) { return {std::nullopt, std::move(reason)}; }
    explicit operator bool() const noexcept { return value.has_value(); }
};

}  // namespace karv
