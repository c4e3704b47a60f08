// karvunpack: the members of an upload of any kind the scanner unpacks
// (tar, cpio, 7-Zip, RAR, CAB, ISO, ar, xar, inside any compressed
// streams), of LHA, ARJ and ARC, and of a ZIP under another name, written as
// plain files into a folder for KARVEN.EXE's text-member test. Status 0 when
// every member was written (none for a file that is no such archive), 1 when
// some part could not be, 2 on a call it cannot carry out.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "member_files.h"
#include "printable.h"
#include "program_info.h"
#include "regular_file.h"
#include "scan_limits.h"
#include "unique_fd.h"

namespace {

constexpr const char* PROGRAM = "karvunpack";
enum ExitStatus { EXIT_UNPACKED = 0, EXIT_NOT_ALL_UNPACKED = 1, EXIT_WRONG_CALL = 2 };

constexpr const char* HELP =
    "karvunpack writes the members of an archive into a folder,\n"
    "for KARVEN.EXE's test of text members.\n"
    "usage: karvunpack UPLOAD -o DIR\n"
    "       karvunpack --help | --version\n";

int refused(const std::string& why, int status) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, karv::printable(why).c_str());
    return status;
}

const char* environmentSetting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (karv::answeredInfoCall(argc, argv, PROGRAM, HELP)) return EXIT_UNPACKED;
    if (argc != 4 || std::string_view(argv[2]) != "-o")
        return refused("usage: karvunpack UPLOAD -o DIR", EXIT_WRONG_CALL);
    const karv::Outcome<scan::ScanLimits> limits = scan::limitsFromSettings(environmentSetting);
    if (!limits) return refused(limits.error, EXIT_WRONG_CALL);
#ifdef _WIN32
    // Never through a reparse point, never a device: judged by the handle.
    const karv::RegularFile opened = karv::openRegularFile(AT_FDCWD, argv[1]);
    if (!opened && !opened.notAFile())
        return refused(std::string("cannot open ") + argv[1] + ": " + opened.why, EXIT_NOT_ALL_UNPACKED);
    if (!opened) return refused(std::string(argv[1]) + ": not a regular file", EXIT_NOT_ALL_UNPACKED);
    const karv::UniqueFd& upload = opened.fd;
    const karv::UniqueFd folder = karv::openFolder(argv[3]);
#else
    // Never through a link, never blocking on what is no file.
    const karv::UniqueFd upload(::open(argv[1], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!upload || ::fstat(upload.get(), &status) != 0)
        return refused(std::string("cannot open ") + argv[1] + ": " + std::strerror(errno), EXIT_NOT_ALL_UNPACKED);
    if (!S_ISREG(status.st_mode)) return refused(std::string(argv[1]) + ": not a regular file", EXIT_NOT_ALL_UNPACKED);
    const karv::UniqueFd folder(::open(argv[3], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
#endif
    if (!folder)
        return refused(std::string("cannot open the folder ") + argv[3] + ": " + std::strerror(errno), EXIT_WRONG_CALL);
    const unpack::MemberFiles files = unpack::unpackMemberFiles(upload.get(), folder.get(), *limits.value);
    if (files.notRead) return refused(std::string(argv[1]) + ": " + *files.notRead, EXIT_NOT_ALL_UNPACKED);
    return EXIT_UNPACKED;
}
