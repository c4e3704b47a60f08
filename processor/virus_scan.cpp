#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "processor/console_frame.h"
#include "processor/settings.h"
#include "processor/steps.h"
#include "processor/tool_runner.h"
#include "processor/upload_job.h"

namespace karven {

namespace {

constexpr const char* SCRATCH_DIRECTORY = "VIRITEST";

bool isRealDirectory(const char* name) noexcept {
    struct stat status {};
    return ::lstat(name, &status) == 0 && S_ISDIR(status.st_mode);
}

// The scratch directory itself, never a link standing in its place.
int openScratchDirectory() noexcept {
    return ::open(SCRATCH_DIRECTORY, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int consoleDescriptor() noexcept {
    console::Terminal* terminal = console::terminal();
    return terminal ? terminal->descriptor() : -1;
}

// The scanner draws on a plain screen of its own.
std::int16_t scanOnPlainScreen() {
    console::Screen& screen = console::screen();
    screen.setWindow(1, 1, console::SCREEN_COLUMNS, console::SCREEN_ROWS);
    screen.setForeground(7);
    screen.setBackground(0);
    screen.clearWindow();
    console::flush();
    const std::int16_t status = runCommand(scanCommand(), consoleDescriptor());
    if (console::Terminal* terminal = console::terminal()) terminal->resumeAfterChild(screen);
    return status;
}

// Regular files only, by name within the directory: a link is neither
// followed nor removed, and nothing outside is reached.
void deleteRegularFiles(int directory) {
    const int listing = ::dup(directory);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        struct stat status {};
        if (::fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(entries);
    for (const std::string& name : names) ::unlinkat(directory, name.c_str(), 0);
}

// The current directory is the start directory again by now, so a relative
// upload path names the right file.
[[noreturn]] void endWithFinding() {
    finishRunAfterFinding(settings().deleteInfected.isYes(), EXIT_INFECTED_DELETED, EXIT_INFECTED_KEPT);
}

}  // namespace

void virusScanStep() {
    const std::string path = archivePath();
    say("\n\rChecking for viri . . .");
    // Everything relative is named from here, whatever the current directory.
    const int startDirectory = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::mkdir(SCRATCH_DIRECTORY, 0700);
    // A member the extractor could not put there (past its caps, a full
    // disk) would never be shown to the scanner.
    const bool extracted = isRealDirectory(SCRATCH_DIRECTORY) &&
                           runCommand(extractCommand(settings().unzipPath.text(), path)) == 0;

    const int scratch = openScratchDirectory();
    if (startDirectory < 0 || scratch < 0 || ::fchdir(scratch) != 0) {
        // An upload that could not be scanned does not pass.
        say("\n\rUnable to enter VIRITEST, upload not scanned");
        if (scratch >= 0) ::close(scratch);
        endWithFinding();
    }
    const std::int16_t status = scanOnPlainScreen();
    deleteRegularFiles(scratch);
    ::close(scratch);
    ::fchdir(startDirectory);
    ::unlinkat(startDirectory, SCRATCH_DIRECTORY, AT_REMOVEDIR);
    ::close(startDirectory);
    if (!extracted) {
        say("\n\rUnable to extract the upload, it was not scanned");
        endWithFinding();
    }
    if (status != 0) endWithFinding();
    say("passed");
}

}  // namespace karven
