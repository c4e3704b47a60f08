// The archiver the processor starts for its clean, comment and add steps.
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <span>

#include "archiver.h"
#include "command_line.h"
#include "printable.h"
#include "program_info.h"

namespace {

archive::Status run(const archive::ArchiverCall& call) {
    using Action = archive::ArchiverCall::Action;
    switch (call.action) {
    case Action::DeleteMembers:
        return archive::deleteMembers(call.archive, call.operand);
    case Action::AddFile:
        return archive::addMember(call.archive, call.operand);
    case Action::SetComment: {
        auto comment = archive::readComment(STDIN_FILENO);
        if (!comment) return archive::Status::failure(comment.error);
        return archive::setArchiveComment(call.archive, *comment.value);
    }
    }
    return archive::Status::failure("unknown action");
}

constexpr const char* HELP =
    "karvzip changes a ZIP archive in place for KARVEN.EXE: deletes members, sets the\n"
    "comment from standard input, or adds a file.\n"
    "usage: karvzip ARCHIVE -d PATTERN | ARCHIVE -z < COMMENT | ARCHIVE FILE\n"
    "       karvzip --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
    if (karv::answeredInfoCall(argc, argv, "karvzip", HELP)) return 0;
#ifdef _WIN32
    // The comment is read byte for byte, CR LF and Ctrl-Z included.
    ::_setmode(STDIN_FILENO, _O_BINARY);
#else
    // libzip converts every member's time; glibc looks at /etc/localtime again
    // at each conversion unless TZ names the zone, as this does (the same one).
    ::setenv("TZ", ":/etc/localtime", 0);
#endif
    const std::span<const char* const> arguments{argv + (argc > 0 ? 1 : 0),
                                                 static_cast<size_t>(argc > 0 ? argc - 1 : 0)};
    auto call = archive::parseArchiverCall(arguments);
    if (!call) {
        std::fprintf(stderr, "karvzip: %s\n", karv::printable(call.error).c_str());
        return 2;
    }
    const archive::Status status = run(*call.value);
    if (status.ok()) return 0;
    std::fprintf(stderr, "karvzip: %s\n", karv::printable(status.error).c_str());
    return 1;
}
