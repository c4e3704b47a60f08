#pragma once
// Success, or the one-line reason for a failure; the mains alone print it.
#include <string>
#include <string_view>
#include <utility>

#include "outcome.h"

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
using Result = karv::Outcome<T>;

} // namespace archive
