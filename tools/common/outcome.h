#pragma once
// A value, or the one-line reason why there is none; the mains alone print it.
#include <optional>
#include <string>
#include <utility>

namespace karv {

template <typename T>
struct [[nodiscard]] Outcome {
    std::optional<T> value;
    std::string error;

    static Outcome success(T result) { return {std::move(result), {}}; }
    static Outcome failure(std::string reason) { return {std::nullopt, std::move(reason)}; }
    explicit operator bool() const noexcept { return value.has_value(); }
};

} // namespace karv
