#pragma once
#include <optional>
#include <string>

#include "processor/upload_job.h"

namespace karven {

// The processor's main routine: arguments, frame, steps, result.
[[noreturn]] void runProcessor(int argc, char** argv);

// Compares two names as DOS does: whole strings, letters a-z without case.
bool sameNameIgnoringCase(std::string_view a, std::string_view b) noexcept;

// Why the arguments cannot be taken as they stand, if they cannot.
std::optional<std::string> argumentTooLong(const UploadJob& arguments);

}  // namespace karven
