#pragma once
// The live progress line. Pure: the caller decides when and where it shows.
#include <cstdint>
#include <string>

namespace recheck {

struct Progress {
    std::uint64_t filesDone = 0;
    std::uint64_t filesTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t findings = 0;  // files with a finding, so far
    double seconds = 0;          // since checking began
};

// "120 of 5000 files, 24.0 of 1024.0 MiB, 35.1 files/s, 0:41:13 left, 2 findings";
// the time left follows the bytes, "--" until there is a rate to go by.
std::string progressLine(const Progress& progress);

}  // namespace recheck
