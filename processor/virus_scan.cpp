#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/screen.h"
#include "processor/steps.h"
#include "unique_fd.h"

namespace karven {

namespace {

// What SCAN.EXE's statuses mean beyond 0; any other status of a scanner
// counts as a finding.
constexpr std::int16_t SCAN_FOUND = 1;
constexpr std::int16_t SCAN_INCOMPLETE = 2;
constexpr std::int16_t SCAN_CANNOT_WORK = 3;

// The folder itself, never a link standing in its place.
int openFolder(const std::string& path) noexcept {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The scanner draws on a plain screen of its own.
ToolResult scanOnPlainScreen(Run& run) {
    console::Screen& screen = run.window.screen();
    screen.setWindow(1, 1, console::SCREEN_COLUMNS, console::SCREEN_ROWS);
    screen.setForeground(7);
    screen.setBackground(0);
    screen.clearWindow();
    run.window.flush();
    ToolResult result = run.tools.runCommand(scanCommand(), run.window.toolConsole());
    run.window.afterTool();
    return result;
}

// The upload's own entry, so that no clean-up can remove it, wherever it lies.
struct Entry {
    dev_t device = 0;
    ino_t folder = 0;
    std::string name;
    bool known = false;
};

Entry entryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return {};
    return {status.st_dev, status.st_ino, path.substr(slash == std::string::npos ? 0 : slash + 1), true};
}

bool holdsEntry(int directory, const Entry& entry) noexcept {
    struct stat status {};
    return entry.known && ::fstat(directory, &status) == 0 && status.st_dev == entry.device &&
           status.st_ino == entry.folder;
}

// Regular files only, by name within the directory: a link is neither
// followed nor removed, and nothing outside is reached.
void deleteRegularFiles(int directory, const Entry& upload) {
    const int listing = ::dup(directory);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    const bool uploadInside = holdsEntry(directory, upload);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        struct stat status {};
        if (uploadInside && entry->d_name == upload.name) continue;
        if (::fstatat(directory, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(entries);
    for (const std::string& name : names) ::unlinkat(directory, name.c_str(), 0);
}

StepOutcome notEntered(Run& run, const std::string& why) {
    run.window.say("\n\rUnable to enter VIRITEST, upload not scanned");
    return StepOutcome::notScanned("the upload was not scanned: " + why);
}

// A finding is the answer that matters, even where not all was unpacked.
StepOutcome judgeScan(const Run& run, const ToolResult& scan, const ToolResult& extraction) {
    const std::string& name = run.job.fileName;
    if (!scan.started || scan.status < 0) {
        return StepOutcome::notScanned("the upload was not scanned: " + scan.failure +
                                       (scan.started ? "" : "; SCAN.EXE must be on the PATH the board gives KARVEN"));
    }
    if (scan.status == SCAN_CANNOT_WORK) {
        return StepOutcome::notScanned("the upload was not scanned: the scanner could not work, its message says why");
    }
    if (scan.status == SCAN_INCOMPLETE) {
        return StepOutcome::notScanned(name + ": not all of it could be scanned, the scanner's lines say what");
    }
    if (scan.status == SCAN_FOUND || scan.status != 0) {
        return StepOutcome::infected(name + ": the scanner reported a finding");
    }
    if (!extraction.started) {
        return StepOutcome::notScanned("the upload was not scanned: " + extraction.failure + "; set Path to PhUnZip");
    }
    if (extraction.status != 0) {
        return StepOutcome::notScanned(name + ": not every member could be unpacked, so not all of it was scanned");
    }
    return StepOutcome::passed();
}

}  // namespace

StepOutcome virusScanStep(Run& run) {
    const std::string path = archivePath(run.job);
    run.window.say("\n\rChecking for viri . . .");
    if (auto fault = run.scratch.prepare()) return notEntered(run, *fault);
    const std::string scratchPath = run.scratch.inside(SCRATCH_DIRECTORY);
    ::mkdir(scratchPath.c_str(), 0700);
    // Everything relative is named from here, whatever the current directory.
    const karv::UniqueFd start(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const karv::UniqueFd scratch(openFolder(scratchPath));
    if (!start || !scratch) return notEntered(run, "cannot open " + scratchPath);

    const ToolResult extraction =
        run.tools.runCommand(extractCommand(run.settings.unzipPath.text(), path, scratchPath), -1);
    if (::fchdir(scratch.get()) != 0) {
        deleteRegularFiles(scratch.get(), entryOf(path));
        return notEntered(run, "cannot enter " + scratchPath);
    }
    const ToolResult scan = scanOnPlainScreen(run);
    ::fchdir(start.get());
    deleteRegularFiles(scratch.get(), entryOf(path));
    const StepOutcome outcome = judgeScan(run, scan, extraction);
    if (outcome.ok()) run.window.say("passed");
    return outcome;
}

}  // namespace karven
