#pragma once
// One file of the file base checked as KARVEN checks an upload of its name,
// read only, through the same checking core: a ZIP is tested, its members
// unpacked into a folder of our own, their text played and each scanned;
// ANSI art is played through the ANSI scanner; anything else, and ANSI art,
// has the members of any other archive kind it holds played, and is scanned
// as it stands.
#include <atomic>
#include <cstdint>

#include "file_walk.h"
#include "record.h"
#include "scan_limits.h"
#include "scanner.h"

namespace recheck {

// What the ANSI scanner's finding is called in a report.
inline constexpr const char* KEY_REASSIGNMENT = "ANSI key reassignment";

// `bytesRead` grows as the file is read, for the progress line.
// `limits` are the scanner's, which bound the unpacking of other kinds too.
FileRecord checkFile(const Candidate& file, scan::Scanner& scanner, const scan::ScanLimits& limits,
                     std::atomic<std::uint64_t>& bytesRead);

}  // namespace recheck
