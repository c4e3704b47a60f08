#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

namespace scan {

struct ScanRequest {
    std::vector<std::string> patterns;  // DOS wildcards over the current directory
    friend bool operator==(const ScanRequest&, const ScanRequest&) = default;
};

// The arguments after the program name. /NOMEM and /NOPAUSE are accepted for
// the callers that pass them and change nothing.
karv::Outcome<ScanRequest> parseCommandLine(std::span<const std::string_view> arguments);

}  // namespace scan
