#pragma once
// What the board told the processor about the upload, and how a run can end.
#include <string>
#include <string_view>

namespace karven {

struct UploadJob {
    std::string extension;     // selects the steps
    std::string fileName;      // name of the upload
    std::string directory;     // directory that holds it
    std::string dataFilePath;  // the board's file-area data file; required, unused
};

enum ExitCode : int {
    EXIT_CHECKED_OK = 0,
    EXIT_BAD_ARCHIVE_DELETED = 6,
    EXIT_BAD_ARCHIVE_KEPT = 7,
    EXIT_INFECTED_DELETED = 8,
    EXIT_INFECTED_KEPT = 9,
    EXIT_USAGE = 255,
};

// What ends a folder's name in a path; the first is the one written.
#ifdef _WIN32
inline constexpr std::string_view PATH_SEPARATORS = "\\/";
#else
inline constexpr std::string_view PATH_SEPARATORS = "/";
#endif

// The upload's full path: the directory, a separator unless it ends with one, the name.
std::string archivePath(const UploadJob& job);

}  // namespace karven
