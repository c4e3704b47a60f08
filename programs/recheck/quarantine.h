#pragma once
// Where files with a finding go: moved, never deleted, each beside a note of why.
#include <string>

#include "file_walk.h"
#include "outcome.h"
#include "record.h"
#include "unique_fd.h"

namespace recheck {

class Quarantine {
public:
    // Made if missing (only the owner may look in).
    static karv::Outcome<Quarantine> open(const std::string& path);

    FileIdentity identity() const noexcept { return identity_; }

    // Renames the file into the folder, or where that cannot be (another file
    // system) copies it, syncs the copy and removes the original. NAME.why
    // beside it says where it came from and what was found. Returns the new path.
    karv::Outcome<std::string> take(const Candidate& file, const FileRecord& record) const;

private:
    std::string path_;
    karv::UniqueFd dir_;
    FileIdentity identity_{};
};

}  // namespace recheck
