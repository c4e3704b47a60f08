#pragma once
// Success, or the one-line reason for a failure; the mains alone print it.
#include <string>
#include <string_view>
#include <utility>

#include "outcome.h"

namespace archive {

using Status = karv::Status;

// "what: <system message>" for a failed system call.
Status systemFailure(std::string_view what, int errorNumber);

template <typename T>
using Result = karv::Outcome<T>;

}  // namespace archive
