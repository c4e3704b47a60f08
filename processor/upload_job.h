#pragma once
// What the board told the processor about the upload, and the one way a run ends.
#include <string>

namespace karven {

struct UploadJob {
    std::string extension;     // selects the steps
    std::string fileName;      // name of the upload
    std::string directory;     // directory that holds it
    std::string dataFilePath;  // the board's file-area data file; required, unused
};

UploadJob& job() noexcept;

enum ExitCode : int {
    EXIT_CHECKED_OK = 0,
    EXIT_BAD_ARCHIVE_DELETED = 6,
    EXIT_BAD_ARCHIVE_KEPT = 7,
    EXIT_INFECTED_DELETED = 8,
    EXIT_INFECTED_KEPT = 9,
    EXIT_USAGE = 255,
};

// The upload's full path: the directory, a "/" unless it ends with one, the name.
std::string archivePath();

// Gives the screen back, prints the result line and exits with code.
[[noreturn]] void finishRun(ExitCode code);

// Ends the run after a failed check, deleting the upload when deleteIt says
// so. The status tells the host the truth: an upload that could not be
// deleted is still in place.
[[noreturn]] void finishRunAfterFinding(bool deleteIt, ExitCode deletedCode, ExitCode keptCode);

}  // namespace karven
