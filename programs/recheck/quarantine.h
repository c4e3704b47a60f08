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
    // system) copies it, syncs the copy and removes the original; the same
    // for each of its hard links. NAME.why beside each says where it came
    // from and what was found. The record says where the file went, or why
    // a name of it stayed.
    void take(const Candidate& file, FileRecord& record) const;

private:
    karv::Outcome<std::string> moveName(const std::string& from, const Candidate& file, const FileRecord& record) const;

    std::string path_;
    karv::UniqueFd dir_;
    FileIdentity identity_{};
};

}  // namespace recheck
