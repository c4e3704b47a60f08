#pragma once
// The extractor's two reads of an archive: testing every member, and
// extracting every member flat into one folder, which nothing escapes.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace archive {

struct Limits {
    uint64_t maxTotalSize = uint64_t{1} << 30;
    uint64_t maxMembers = 65535;
    unsigned threads = 2;
};

struct ReadReport {
    Status archive;                     // the archive as a whole could not be read
    std::vector<std::string> problems;  // one line per member that failed
    bool overSizeLimit = false;         // refused for its size alone: not read, not known to be damaged
    bool ok() const noexcept { return archive.ok() && problems.empty(); }
};

// The names members get in one flat folder, as the extractor gives them: the
// last part of the member's name (MEMBER when nothing usable is left, or on
// Windows a name it would take for a device or refuse), with "~2", "~3", ...
// when an earlier member took it (on Windows, in any case).
class FolderNames {
public:
    std::string take(std::string_view memberName);

private:
    std::set<std::string> taken_;
};

// Both reads refuse the same archives for the same reasons: one with no
// single reading (archive_layout.h), or over the limits.

// Reads every member of the archive open at `archiveFd` in full.
ReadReport testArchive(int archiveFd, const Limits& limits);

// Writes every member but a folder (a name ending in a separator, with no
// data) into the folder open at `dirFd` as a plain file under the last part
// of its name, whatever type the archive gives it, replacing what is there
// (a link is replaced, never followed). Members that cannot be written are
// reported; the rest are still extracted, up to the limits. A member stored
// as a symbolic link also gets the bytes of the member it leads to.
ReadReport extractArchive(int archiveFd, int dirFd, const Limits& limits);

}  // namespace archive
