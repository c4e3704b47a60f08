// karven-upload: for hosts that hand over one full path. Splits it into
// KARVEN.EXE's four arguments and becomes KARVEN.EXE (no shell, no child),
// so the host sees KARVEN's own exit status, output and signals.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "printable.h"
#include "upload_call.h"

namespace {

constexpr const char* PROGRAM = "karven-upload";
constexpr const char* KARVEN_NAME = "KARVEN.EXE";

// Statuses of our own, none of which KARVEN.EXE uses.
enum ExitStatus { EXIT_HELP = 0, EXIT_WRONG_CALL = 2, EXIT_NOT_AN_UPLOAD = 3, EXIT_CANNOT_START = 4 };

using karv::printable;

[[noreturn]] void fail(ExitStatus status, const std::string& reason) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, printable(reason).c_str());
    if (status == EXIT_WRONG_CALL) std::fputs(host::USAGE, stderr);
    std::exit(status);
}

// The upload must be there and be a file: anything else would only reach
// KARVEN.EXE as a failed check.
void requireUploadFile(const std::string& upload) {
    struct stat found {};
    if (::stat(upload.c_str(), &found) != 0) fail(EXIT_NOT_AN_UPLOAD, upload + ": " + std::strerror(errno));
    if (S_ISDIR(found.st_mode)) fail(EXIT_NOT_AN_UPLOAD, upload + ": is a directory");
    if (!S_ISREG(found.st_mode)) fail(EXIT_NOT_AN_UPLOAD, upload + ": is not a regular file");
}

// KARVEN.EXE in the folder this program's file is in (links resolved).
std::string karvenBesideUs() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) fail(EXIT_CANNOT_START, std::string("cannot find where this program is: ") + std::strerror(errno));
    const std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + KARVEN_NAME;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const karv::Outcome<host::HostCall> call = host::parseHostCall(arguments);
    if (!call) fail(EXIT_WRONG_CALL, call.error);
    if (call.value->helpWanted) {
        std::fputs(host::USAGE, stdout);
        return EXIT_HELP;
    }
    const std::string& upload = call.value->upload;
    requireUploadFile(upload);
    const karv::Outcome<host::UploadParts> parts = host::splitUploadPath(upload);
    if (!parts) fail(EXIT_NOT_AN_UPLOAD, upload + ": " + parts.error);

    const std::string karven = call.value->karven ? *call.value->karven : karvenBesideUs();
    std::string extension = parts.value->extension, fileName = parts.value->fileName,
                directory = parts.value->directory, dataFilePath = call.value->dataFilePath;
    std::string program = karven;
    char* karvenArguments[] = {program.data(), extension.data(), fileName.data(), directory.data(),
                               dataFilePath.data(), nullptr};
    ::execv(karven.c_str(), karvenArguments);
    fail(EXIT_CANNOT_START, "cannot start " + karven + ": " + std::strerror(errno));
}
