#pragma once
// A folder of this run's own inside the board folder, made on first use and
// removed at the end: the marker file and the scanner's VIRITEST live there,
// so runs started together in one board folder never meet.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regular_file.h"
#include "unique_fd.h"

namespace karven {

inline constexpr const char* SCRATCH_DIRECTORY = "VIRITEST";

// What follows the last "/": a name placed in the scratch folder stays there.
std::string_view lastPathPart(std::string_view path) noexcept;

// The names of the regular files in a directory, sorted; links, folders and
// anything else are left out, and nothing is followed.
std::vector<std::string> regularFileNames(int directory);

// The folder calls of the steps: run_scratch.cpp on POSIX, over descriptors;
// run_scratch_win32.cpp on Windows, where a folder is a C runtime descriptor
// around the folder's handle and the calls go by its path.

// The folder itself, never a link standing in its place.
karv::UniqueFd openFolder(const std::string& path);
// Makes the folder where none is, then opens it as openFolder does.
karv::UniqueFd makeAndOpenFolder(const std::string& path);
// The current folder, to come back to; entering another for a program started there.
karv::UniqueFd openCurrentFolder();
bool enterFolder(int folder);
// A regular file of the folder opened for reading as it stands: no link is
// followed, no FIFO waited on; errno says why not.
karv::UniqueFd openMember(int folder, const std::string& name);
// Deletes the folder's regular files (links neither followed nor removed),
// all but the upload's own entry should the folder hold it.
void deleteRegularFiles(int folder, const std::string& uploadPath);
// The judged upload at `placed`: a hard link to the very file where it can
// be, else a copy; the reason when neither could be made.
std::optional<std::string> placeUploadCopy(const std::string& path, const karv::RegularFile& upload,
                                           const std::string& placed);
// A new empty file of our own, never made through a link; the reason when not.
std::optional<std::string> makeEmptyFile(const std::string& path);
// Deletes the entry named, never another; false when it is still there.
bool removeFile(const std::string& path);
bool entryMissing(const std::string& path);

// Told apart: the upload kept as it was, changed, or gone.
struct EntryStamp {
    bool present = false;
    bool same(const EntryStamp& later) const noexcept;

    unsigned long long file = 0, size = 0, written = 0, writtenFraction = 0;
};
EntryStamp entryStamp(const std::string& path);

class RunScratch {
public:
    RunScratch() = default;
    ~RunScratch();
    RunScratch(const RunScratch&) = delete;
    RunScratch& operator=(const RunScratch&) = delete;

    // Makes the folder unless it exists; the reason when it cannot be made.
    std::optional<std::string> prepare();
    // The folder, relative to the board folder ("" before prepare).
    const std::string& folder() const noexcept { return folder_; }
    // A name inside the folder.
    std::string inside(std::string_view name) const;

private:
    std::string folder_;
    karv::UniqueFd lock_;  // held while the run lasts
};

}  // namespace karven
