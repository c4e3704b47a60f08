#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "processor/clean_list.h"
#include "processor/console_frame.h"
#include "processor/settings.h"
#include "processor/steps.h"
#include "processor/tool_runner.h"
#include "processor/upload_job.h"

namespace karven {

namespace {

std::string text(std::string_view field) { return std::string(field); }

// A directory opens for reading on POSIX, but it is no list.
bool readWholeFile(const std::string& name, std::string& contents) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(fd);
        return false;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a read error ends the list like its end
        contents.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

}  // namespace

void cleanStep() {
    say("\n\rCleaning zip file . . .\n\r");
    std::string list;
    if (!readWholeFile(text(settings().cleanListName.text()), list)) {
        say("\n\rUnable to open check file");
        return;
    }
    const std::string path = archivePath();
    const std::string zipPath = text(settings().zipPath.text());
    for (const std::string& entry : cleanListEntries(list)) {
        say("\rChecking [%s]           ", entry.c_str());
        runTool(zipPath, {path, "-d", entry});
    }
}

void testStep() {
    say("\n\rTesting archive integrety . . . ");
    const std::string path = archivePath();
    if (runTool(settings().unzipPath.text(), {path, "-t"}) != 0) {
        finishRunAfterFinding(settings().deleteBad.isYes(), EXIT_BAD_ARCHIVE_DELETED, EXIT_BAD_ARCHIVE_KEPT);
    }
    say("passed");
}

void commentStep() {
    say("\n\rCommenting file . . .");
    runCommand(commentCommand(settings().zipPath.text(), archivePath(), settings().commentFileName.text()));
    say(" done");
}

void zeroFileStep() {
    say("\n\rAdding 0k file to ZIP . . .");
    const std::string zeroFile = text(settings().zeroFileName.text());
    // Never through a link: the marker is a file of our own.
    const int fd = ::open(zeroFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) ::close(fd);
    runCommand(addFileCommand(settings().zipPath.text(), archivePath(), zeroFile));
    ::unlink(zeroFile.c_str());
    say(" done");
}

void adFileStep() {
    say("\n\rAdding comment file to ZIP . . .");
    runCommand(addFileCommand(settings().zipPath.text(), archivePath(), settings().adFileName.text()));
    say(" done");
}

}  // namespace karven
