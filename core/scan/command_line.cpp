#include "command_line.h"

#include <algorithm>
#include <array>

#include "ascii_case.h"

namespace scan {
namespace {

bool isIgnoredOption(std::string_view argument) noexcept {
    constexpr std::array<std::string_view, 2> IGNORED{"/NOMEM", "/NOPAUSE"};
    return std::ranges::any_of(
        IGNORED, [&](std::string_view option) { return karv::equalsIgnoringAsciiCase(argument, option); });
}

}  // namespace

karv::Outcome<ScanRequest> parseCommandLine(std::span<const std::string_view> arguments) {
    ScanRequest request;
    for (std::string_view argument : arguments) {
        if (isIgnoredOption(argument)) continue;
        if (argument.starts_with('/'))
            return karv::Outcome<ScanRequest>::failure("unknown option " + std::string(argument));
        if (argument.find('/') != std::string_view::npos)
            return karv::Outcome<ScanRequest>::failure("only files in the current directory can be scanned: " +
                                                       std::string(argument));
        request.patterns.emplace_back(argument);
    }
    if (request.patterns.empty()) return karv::Outcome<ScanRequest>::failure("no files named (try *.*)");
    return karv::Outcome<ScanRequest>::success(std::move(request));
}

}  // namespace scan
