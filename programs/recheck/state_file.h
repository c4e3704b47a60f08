#pragma once
// What a nightly run remembers of the last: the files found clean, as they
// were then, and the signatures that found them clean.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "file_walk.h"
#include "outcome.h"

namespace recheck {

// As the walk saw it: a file written to with its modification time put
// back still has another change time.
struct FileState {
    std::uint64_t size;
    std::int64_t mtimeNanoseconds;
    std::int64_t ctimeNanoseconds;
    std::uint64_t device;
    std::uint64_t inode;
    friend bool operator==(const FileState&, const FileState&) = default;
};

FileState stateOf(const Candidate& file) noexcept;

struct CheckState {
    std::string signatureVersion;
    std::unordered_map<std::string, FileState> clean;  // by path

    // Found clean before, with the same signatures, and unchanged since.
    bool unchangedAndClean(const Candidate& file, const std::string& signatures) const;
};

// A missing file is an empty state; an unreadable one, or a file that is no
// state of this program, is a failure.
karv::Outcome<CheckState> loadState(const std::string& path);

// Replaces the file whole (a new file synced, then renamed over it), so a
// kill leaves the old state or the new one.
karv::Status saveState(const std::string& path, const CheckState& state);

}  // namespace recheck
