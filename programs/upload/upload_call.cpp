#include "upload_call.h"

#include <array>

namespace host {

const char* const ABOUT =
    "karven-upload runs KARVEN.EXE for a board host that passes one full path, and\n"
    "can keep an upload that did not pass out of the host's sight (--quarantine).\n";

const char* const USAGE =
    "usage: karven-upload [--karven PATH] [--board DIR] [--quarantine DIR] [--no-terminal] [--cp437]\n"
    "                     [--member-ansi=yes|no] [--scan-all=yes|no] [--data-file PATH] [--] UPLOAD\n"
    "       karven-upload [OPTION...] --path-words UPLOAD-WORD...\n"
    "       karven-upload --check BOARD [--karven PATH] [--quarantine DIR]\n"
    "       karven-upload --help | --version\n"
    "Short forms: -k PATH, -b DIR, -q DIR, -n (--no-terminal), -w (--path-words).\n"
    "Runs KARVEN.EXE EXTENSION FILE DIRECTORY DATA-FILE for the upload at UPLOAD.\n";

namespace {

using Result = karv::Outcome<HostCall>;

// Options that take a path, as "--name PATH", "--name=PATH" or "-x PATH":
// the short forms keep a host's command line within its length limit.
struct PathOption {
    std::string_view name;
    std::string_view shortName;
    std::optional<std::string> HostCall::*field;
};
constexpr std::array<PathOption, 5> PATH_OPTIONS{{
    {"--karven", "-k", &HostCall::karven},
    {"--board", "-b", &HostCall::board},
    {"--quarantine", "-q", &HostCall::quarantine},
    {"--check", "", &HostCall::checkBoard},
    {"--data-file", "", &HostCall::dataFilePath},
}};

// Switches of KARVEN's own steps: "--name=yes" or "--name=no".
struct SwitchOption {
    std::string_view name;
    std::optional<bool> HostCall::*field;
};
constexpr std::array<SwitchOption, 2> SWITCH_OPTIONS{{
    {"--member-ansi", &HostCall::memberAnsi},
    {"--scan-all", &HostCall::scanAll},
}};

bool isOption(std::string_view argument) { return argument.size() > 1 && argument.front() == '-'; }

// The path again, from the words of a host that cut it at every space.
std::string joinedWords(std::span<const std::string_view> words) {
    std::string path(words.front());
    for (const std::string_view word : words.subspan(1)) path.append(" ").append(word);
    return path;
}

// The value after "NAME=", when the option is written that way.
std::optional<std::string_view> joinedValue(std::string_view option, std::string_view name) {
    if (option.size() <= name.size() || !option.starts_with(name) || option[name.size()] != '=') return std::nullopt;
    return option.substr(name.size() + 1);
}

std::string refusedOption(std::string_view option) {
    return "unknown option " + std::string(option) + " (an upload whose name starts with \"-\" goes after \"--\")";
}

// Reads one option at arguments[next], moving next past its value; an empty
// reason when it was taken.
std::string takeOption(std::span<const std::string_view> arguments, std::size_t& next, HostCall& call) {
    const std::string_view option = arguments[next];
    if (option == "--no-terminal" || option == "-n") {
        call.noTerminal = true;
        return {};
    }
    if (option == "--cp437") {
        call.cp437 = true;
        return {};
    }
    for (const PathOption& path : PATH_OPTIONS) {
        std::optional<std::string_view> value = joinedValue(option, path.name);
        if (option == path.name || option == path.shortName) {
            if (next + 1 < arguments.size()) value = arguments[++next];
        } else if (!value) {
            continue;
        }
        if (!value || value->empty()) return std::string(path.name) + " needs a path";
        call.*path.field = std::string(*value);
        return {};
    }
    for (const SwitchOption& choice : SWITCH_OPTIONS) {
        const std::optional<std::string_view> value = joinedValue(option, choice.name);
        if (!value && option != choice.name) continue;
        if (value == "yes" || value == "no") {
            call.*choice.field = *value == "yes";
            return {};
        }
        return std::string(choice.name) + " takes =yes or =no";
    }
    return refusedOption(option);
}

}  // namespace

Result parseHostCall(std::span<const std::string_view> arguments) {
    HostCall call;
    std::size_t next = 0;
    bool pathWords = false;
    for (; next < arguments.size() && isOption(arguments[next]); ++next) {
        const std::string_view option = arguments[next];
        if (option == "--") {
            ++next;
            break;
        }
        if (option == "--path-words" || option == "-w") {
            ++next;
            pathWords = true;
            break;
        }
        if (option == "--help" || option == "-h" || option == "--version") {
            call.helpWanted = option != "--version";
            call.versionWanted = option == "--version";
            return Result::success(call);
        }
        if (std::string reason = takeOption(arguments, next, call); !reason.empty()) return Result::failure(reason);
    }
    const std::span<const std::string_view> positional = arguments.subspan(next);
    if (call.checkBoard) {
        if (!positional.empty()) return Result::failure("--check takes no upload");
        if (call.board) return Result::failure("--check takes the board folder itself");
        return Result::success(call);
    }
    if (positional.empty()) return Result::failure("no upload given");
    // A second word may be the rest of a name the host split at a space:
    // taking the first as the upload would check another file.
    if (positional.size() > 1 && !pathWords) {
        return Result::failure(
            "more than one upload path: a name split at its spaces? (--path-words joins the words of a host "
            "that splits its command line at spaces; the data file goes after --data-file)");
    }
    call.upload = joinedWords(positional);
    if (call.upload.empty()) return Result::failure("the upload path is empty");
    return Result::success(call);
}

karv::Outcome<UploadParts> splitUploadPath(std::string_view path) {
    if (path.empty()) return karv::Outcome<UploadParts>::failure("the upload path is empty");
    if (path.back() == '/') return karv::Outcome<UploadParts>::failure("the upload path names a directory");

    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string_view directory = slash == std::string_view::npos ? "." : path.substr(0, slash);
    // "a//b.zip" is "a" and "b.zip"; "/b.zip" keeps the root.
    while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
    if (directory.empty()) directory = "/";

    // A leading dot names a hidden file, not an extension.
    const std::size_t dot = name.rfind('.');
    const std::string_view extension =
        dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
    return karv::Outcome<UploadParts>::success({std::string(extension), std::string(name), std::string(directory)});
}

}  // namespace host
