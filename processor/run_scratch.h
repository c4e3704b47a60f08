#pragma once
// A folder of this run's own inside the board folder, made on first use and
// removed at the end: the marker file and the scanner's VIRITEST live there,
// so runs started together in one board folder never meet.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"

namespace karven {

inline constexpr const char* SCRATCH_DIRECTORY = "VIRITEST";

// What follows the last "/": a name placed in the scratch folder stays there.
std::string_view lastPathPart(std::string_view path) noexcept;

// The names of the regular files in a directory, sorted; links, folders and
// anything else are left out, and nothing is followed.
std::vector<std::string> regularFileNames(int directory);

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
