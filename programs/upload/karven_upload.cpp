// karven-upload: for hosts that hand over one full path. Splits it into
// KARVEN.EXE's four arguments and becomes KARVEN.EXE (no shell, no child),
// so the host sees KARVEN's own exit status, output and signals. With
// --quarantine it waits for KARVEN.EXE instead, and moves an upload that did
// not pass out of the host's sight.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "printable.h"
#include "program_info.h"
#include "quarantine.h"
#include "regular_file.h"
#include "setup_check.h"
#include "upload_call.h"
#include "utc_time.h"

namespace {

constexpr const char* PROGRAM = "karven-upload";
constexpr const char* KARVEN_NAME = "KARVEN.EXE";

// Statuses of our own, none of which KARVEN.EXE uses.
enum ExitStatus { EXIT_HELP = 0, EXIT_WRONG_CALL = 2, EXIT_NOT_AN_UPLOAD = 3, EXIT_CANNOT_START = 4 };

using karv::printable;

void say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", PROGRAM, printable(line).c_str()); }

[[noreturn]] void fail(ExitStatus status, const std::string& reason) {
    say(reason);
    if (status == EXIT_WRONG_CALL) std::fputs(host::USAGE, stderr);
    std::exit(status);
}

// Whatever the host's folder holds under the name, a link or a FIFO too.
bool entryIsThere(const std::string& path) {
    struct stat found {};
    return ::lstat(path.c_str(), &found) == 0;
}

// Why the upload is none that KARVEN.EXE could check; nothing when it is a
// file of its own folder. A link, a FIFO, a device would only reach
// KARVEN.EXE as a run that cannot check it.
std::optional<std::string> notAnUpload(const std::string& upload) {
    const karv::RegularFile file = karv::openRegularFile(AT_FDCWD, upload);
    if (file.notAFile()) return "not checked, " + file.why;
    if (!file) return file.why;
    return std::nullopt;
}

// KARVEN.EXE in the folder this program's file is in (links resolved).
std::string karvenBesideUs() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) fail(EXIT_CANNOT_START, std::string("cannot find where this program is: ") + std::strerror(errno));
    const std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + KARVEN_NAME;
}

// Paths the host gave are taken from the folder it started us in, even
// after KARVEN moves to the board folder.
std::string fromStartFolder(const std::string& path) {
    if (path.starts_with('/')) return path;
    char start[PATH_MAX];
    if (::getcwd(start, sizeof start) == nullptr)
        fail(EXIT_CANNOT_START, std::string("cannot tell the current folder: ") + std::strerror(errno));
    return std::string(start) + "/" + path;
}

void setSwitch(const char* name, const std::optional<bool>& on) {
    if (on) ::setenv(name, *on ? "1" : "0", 1);
}

std::string whyNotChecked(const host::ChildEnd& end) {
    if (!end.started) return "KARVEN.EXE did not run";
    if (!end.death.empty()) return "KARVEN.EXE was " + end.death + " before it finished";
    switch (end.status) {
    case 7:
        return "the archive failed the integrity test";
    case 9:
        return "a virus finding, an upload that could not be scanned, or an ANSI key-reassignment sequence";
    case 255:
        return "KARVEN.EXE refused the call: the host is set up wrong";
    default:
        return "KARVEN.EXE did not pass the upload";
    }
}

std::string noteFor(const std::string& upload, int status, const std::string& why, const std::string& errors) {
    std::string note = "upload: " + printable(upload) + "\nstatus: " + std::to_string(status) + " (" + why +
                       ")\ntime: " + karv::utcNow() + "\nstandard error:\n";
    for (const std::string& line : host::linesOf(errors)) note += "  " + printable(line) + "\n";
    return note;
}

// Takes what did not pass out of the host's folder, whatever its name and
// kind; the status stays what it was.
void quarantine(const std::string& upload, const std::string& folder, int status, const std::string& note) {
    const karv::Outcome<host::Quarantined> kept = host::quarantineUpload(upload, folder, note);
    if (!kept) {
        say("cannot quarantine " + upload + ": " + kept.error + "; it is still in place");
        return;
    }
    say(upload + " did not pass (status " + std::to_string(status) + "): moved to " + kept.value->path);
    if (!kept.value->noteFailure.empty()) say("no note beside it: " + kept.value->noteFailure);
}

struct KarvenRun {
    std::vector<std::string> argv;
    std::string board;  // empty: the folder we were started in
};

// Runs KARVEN.EXE as a child; whatever did not pass and is still in place
// goes into the quarantine folder. The status never reads as a pass unless
// KARVEN.EXE itself said so.
int runWatched(const KarvenRun& karven, const std::string& upload, const std::string& quarantineFolder) {
    host::ChildEnd end;
    struct stat found {};
    if (!karven.board.empty() && ::stat(karven.board.c_str(), &found) != 0) {
        end.errorOutput = "cannot work in " + karven.board + ": " + std::strerror(errno);
    } else if (!karven.board.empty() && !S_ISDIR(found.st_mode)) {
        end.errorOutput = "cannot work in " + karven.board + ": not a folder";
    } else {
        end = host::runChild({.argv = karven.argv, .folder = karven.board, .showOutput = true, .echoErrors = true});
    }
    if (!end.started) {
        say(end.errorOutput);
        end.status = EXIT_CANNOT_START;
    } else if (!end.death.empty()) {
        say(std::string(KARVEN_NAME) + " was " + end.death);
    }
    if (end.status == 0 || !entryIsThere(upload)) return end.status;
    quarantine(upload, quarantineFolder, end.status, noteFor(upload, end.status, whyNotChecked(end), end.errorOutput));
    return end.status;
}

[[noreturn]] void becomeKarven(const KarvenRun& karven) {
    if (!karven.board.empty() && ::chdir(karven.board.c_str()) != 0) {
        fail(EXIT_CANNOT_START, "cannot work in " + karven.board + ": " + std::strerror(errno));
    }
    std::vector<char*> argv;
    for (const std::string& word : karven.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv.front(), argv.data());
    fail(EXIT_CANNOT_START, "cannot start " + karven.argv.front() + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const karv::Outcome<host::HostCall> parsed = host::parseHostCall(arguments);
    if (!parsed) fail(EXIT_WRONG_CALL, parsed.error);
    const host::HostCall& call = *parsed.value;
    if (call.helpWanted) {
        std::fputs(host::ABOUT, stdout);
        std::fputs(host::USAGE, stdout);
        return EXIT_HELP;
    }
    if (call.versionWanted) {
        karv::printVersion(PROGRAM);
        return EXIT_HELP;
    }
    const std::string karven = call.karven ? fromStartFolder(*call.karven) : karvenBesideUs();
    setSwitch("KARVEN_MEMBER_ANSI", call.memberAnsi);
    setSwitch("KARVEN_SCAN_ALL", call.scanAll);
    if (call.checkBoard) {
        const std::optional<std::string> held =
            call.quarantine ? std::optional(fromStartFolder(*call.quarantine)) : std::nullopt;
        return host::checkBoard(fromStartFolder(*call.checkBoard), karven, held);
    }

    const std::string& upload = call.upload;
    const karv::Outcome<host::UploadParts> parts = host::splitUploadPath(upload);
    if (const std::optional<std::string> why = notAnUpload(upload)) {
        // A path ending in "/" names no entry to take away.
        if (call.quarantine && parts && entryIsThere(upload)) {
            quarantine(upload, fromStartFolder(*call.quarantine), EXIT_NOT_AN_UPLOAD,
                       noteFor(upload, EXIT_NOT_AN_UPLOAD, *why + ": not checked", {}));
        }
        fail(EXIT_NOT_AN_UPLOAD, upload + ": " + *why);
    }
    if (!parts) fail(EXIT_NOT_AN_UPLOAD, upload + ": " + parts.error);
    if (call.noTerminal) ::setenv("KARVEN_NO_TERMINAL", "1", 1);
    if (call.cp437) ::setenv("KARVEN_CHARSET", "CP437", 1);

    const host::UploadParts& split = *parts.value;
    const KarvenRun run{
        {karven, split.extension, split.fileName, call.board ? fromStartFolder(split.directory) : split.directory,
         call.dataFilePath.value_or("")},
        call.board ? fromStartFolder(*call.board) : std::string()};
    if (call.quarantine) return runWatched(run, upload, fromStartFolder(*call.quarantine));
    becomeKarven(run);
}
