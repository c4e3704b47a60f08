// The extractor the processor starts for its integrity test and virus scan.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "command_line.h"
#include "extractor.h"
#include "printable.h"
#include "program_info.h"
#include "regular_file.h"
#include "status_channel.h"
#include "tool_statuses.h"
#include "unique_fd.h"

namespace {

// Lines name the upload and its members: shown so that they cannot drive the terminal.
void print(const std::string& line) { std::fprintf(stderr, "karvunzip: %s\n", karv::printable(line).c_str()); }

archive::ReadReport run(const archive::ExtractorCall& call, int zipFd) {
    if (call.action == archive::ExtractorCall::Action::Test) return archive::testArchive(zipFd, call.limits);
    const karv::UniqueFd dirFd = karv::openFolder(call.folder);
    if (!dirFd) return {archive::systemFailure("cannot open the folder " + call.folder, errno), {}};
    return archive::extractArchive(zipFd, dirFd.get(), call.limits);
}

constexpr const char* HELP =
    "karvunzip tests a ZIP archive in full, or extracts its files into a folder, for\n"
    "KARVEN.EXE.\n"
    "usage: karvunzip ARCHIVE -t | ARCHIVE -o DIR [--max-size=BYTES] [--max-members=N] [--threads=N]\n"
    "       karvunzip --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
    karv::StatusChannel channel = karv::StatusChannel::take();
    channel.answerAnyEarlyExit("karvunzip", karv::EXTRACTOR_NOT_CHECKED);
    if (karv::answeredInfoCall(argc, argv, "karvunzip", HELP)) return channel.answer(0);
    const std::span<const char* const> arguments{argv + (argc > 0 ? 1 : 0),
                                                 static_cast<size_t>(argc > 0 ? argc - 1 : 0)};
    auto call = archive::parseExtractorCall(arguments);
    if (!call) {
        print(call.error);
        return channel.answer(2);
    }
    // A link, a FIFO or a device in the archive's place is not read at all.
    const karv::RegularFile zip = karv::openRegularFile(AT_FDCWD, call.value->archive);
    if (!zip) {
        if (!zip.notAFile()) {
            print("cannot open " + call.value->archive + ": " + zip.why);
            return channel.answer(1);
        }
        print(call.value->archive + ": not checked, " + zip.why);
        return channel.answer(karv::EXTRACTOR_NOT_CHECKED);
    }
    const archive::ReadReport report = run(*call.value, zip.fd.get());
    for (const std::string& line : report.problems) print(line);
    if (!report.archive.ok()) print(report.archive.error);
    if (report.ok()) return channel.answer(0);
    return channel.answer(report.overSizeLimit ? karv::EXTRACTOR_NOT_CHECKED : 1);
}
