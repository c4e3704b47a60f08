#pragma once
// The scanning library unpacks members into temporary files, and a worker
// killed mid-scan leaves them behind: the run keeps them in one folder of its
// own under $TMPDIR (or /tmp), removed with everything in it at the end. A
// run killed outright leaves its folder; the next run removes it, once no
// run holds its lock.
#include <filesystem>

#include "outcome.h"
#include "unique_fd.h"

namespace recheck {

class RunTemporaryFolder {
public:
    // Removes the folders of runs that were killed, then makes this run's.
    static karv::Outcome<RunTemporaryFolder> make();
    RunTemporaryFolder(RunTemporaryFolder&& other) noexcept;
    RunTemporaryFolder& operator=(RunTemporaryFolder&&) = delete;
    ~RunTemporaryFolder();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    RunTemporaryFolder(std::filesystem::path path, karv::UniqueFd lock) noexcept
        : path_(std::move(path)), lock_(std::move(lock)) {}

    std::filesystem::path path_;
    karv::UniqueFd lock_;  // held while the run lasts
};

}  // namespace recheck
