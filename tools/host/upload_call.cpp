#include "upload_call.h"

namespace host {

const char* const USAGE =
    "usage: karven-upload [--karven PATH] [--] UPLOAD [DATA-FILE]\n"
    "Runs KARVEN.EXE EXTENSION FILE DIRECTORY DATA-FILE for the upload at UPLOAD.\n";

namespace {

constexpr std::string_view KARVEN_OPTION = "--karven";

bool isOption(std::string_view argument) { return argument.size() > 1 && argument.front() == '-'; }

}  // namespace

karv::Outcome<HostCall> parseHostCall(std::span<const std::string_view> arguments) {
    HostCall call;
    std::size_t next = 0;
    for (; next < arguments.size() && isOption(arguments[next]); ++next) {
        const std::string_view option = arguments[next];
        if (option == "--") {
            ++next;
            break;
        }
        if (option == "--help" || option == "-h") {
            call.helpWanted = true;
            return karv::Outcome<HostCall>::success(call);
        }
        if (option == KARVEN_OPTION) {
            if (++next == arguments.size()) return karv::Outcome<HostCall>::failure("--karven needs a path");
            call.karven = std::string(arguments[next]);
        } else if (option.starts_with(std::string(KARVEN_OPTION) + "=")) {
            call.karven = std::string(option.substr(KARVEN_OPTION.size() + 1));
        } else {
            return karv::Outcome<HostCall>::failure("unknown option " + std::string(option) +
                                              " (an upload whose name starts with \"-\" goes after \"--\")");
        }
        if (call.karven->empty()) return karv::Outcome<HostCall>::failure("--karven needs a path");
    }
    const std::span<const std::string_view> positional = arguments.subspan(next);
    if (positional.empty()) return karv::Outcome<HostCall>::failure("no upload given");
    if (positional.size() > 2) return karv::Outcome<HostCall>::failure("too many arguments");
    if (positional[0].empty()) return karv::Outcome<HostCall>::failure("the upload path is empty");
    call.upload = std::string(positional[0]);
    if (positional.size() == 2) call.dataFilePath = std::string(positional[1]);
    return karv::Outcome<HostCall>::success(call);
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

    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return karv::Outcome<UploadParts>::failure("the upload's name has no extension");
    }
    return karv::Outcome<UploadParts>::success(
        {std::string(name.substr(dot + 1)), std::string(name), std::string(directory)});
}

}  // namespace host
