#pragma once
// karven-recheck's command line. Pure: nothing here looks at the disk.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"

namespace recheck {

inline constexpr unsigned MOST_JOBS = 256;

struct Options {
    std::optional<unsigned> jobs;  // default: the processors we may use
    std::vector<std::string> clamds;
    std::optional<std::string> signatures;  // database folder for the engine in this process
    std::optional<std::string> report;      // default: standard output
    std::optional<std::string> quarantine;
    std::optional<std::string> state;
    bool quiet = false;
    bool zipAnsQubOnly = false;  // only the files KARVEN checked before it scanned every upload
    std::vector<std::string> folders;
    friend bool operator==(const Options&, const Options&) = default;
};

// The arguments after the program name. Options take their value as the
// next argument or after "="; "--" ends them.
karv::Outcome<Options> parseOptions(std::span<const std::string_view> arguments);

extern const char* const USAGE;

}  // namespace recheck
