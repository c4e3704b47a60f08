#include "options.h"

#include <charconv>

namespace recheck {
namespace {

using Parsed = karv::Outcome<Options>;

constexpr std::string_view VALUE_OPTIONS[] = {"--jobs",   "--clamd",      "--signatures",
                                              "--report", "--quarantine", "--state"};

bool takesValue(std::string_view name) {
    for (const std::string_view known : VALUE_OPTIONS)
        if (known == name) return true;
    return false;
}

std::optional<unsigned> jobCount(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > MOST_JOBS) return std::nullopt;
    return value;
}

// Sets a value option's value, or says why it cannot.
void setValue(Options& options, std::string_view name, std::string value, std::string& error) {
    if (value.empty()) {
        error = "empty value for " + std::string(name);
    } else if (name == "--jobs") {
        options.jobs = jobCount(value);
        if (!options.jobs) error = "--jobs wants a number from 1 to " + std::to_string(MOST_JOBS) + ": " + value;
    } else if (name == "--clamd") {
        options.clamds.push_back(std::move(value));
    } else if (name == "--signatures") {
        options.signatures = std::move(value);
    } else if (name == "--report") {
        options.report = std::move(value);
    } else if (name == "--quarantine") {
        options.quarantine = std::move(value);
    } else if (name == "--state") {
        options.state = std::move(value);
    }
}

}  // namespace

Parsed parseOptions(std::span<const std::string_view> arguments) {
    Options options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (optionsEnded || !argument.starts_with("-") || argument == "-") {
            options.folders.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--quiet" || argument == "-q") {
            options.quiet = true;
        } else if (argument == "--zip-ans-qub-only") {
            options.zipAnsQubOnly = true;
        } else {
            const auto equals = argument.find('=');
            const std::string_view name = argument.substr(0, equals);
            if (!takesValue(name)) return Parsed::failure("unknown option " + std::string(name));
            std::string value;
            if (equals != std::string_view::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                return Parsed::failure(std::string(name) + " wants a value");
            }
            std::string error;
            setValue(options, name, std::move(value), error);
            if (!error.empty()) return Parsed::failure(error);
        }
    }
    if (options.folders.empty()) return Parsed::failure("no folder to check");
    if (!options.clamds.empty() && options.signatures)
        return Parsed::failure("--signatures is for the engine in this process; clamd has its own");
    return Parsed::success(std::move(options));
}

const char* const USAGE =
    "usage: karven-recheck [--jobs N] [--clamd ADDRESS]... [--signatures DIR] [--report FILE]\n"
    "                      [--quarantine DIR] [--state FILE] [--zip-ans-qub-only] [--quiet] FOLDER...\n"
    "       karven-recheck --help | --version\n";

}  // namespace recheck
