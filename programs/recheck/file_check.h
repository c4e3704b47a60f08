#pragma once
// One file of the file base checked as KARVEN checks an upload, read only:
// an archive is tested as the extractor's -t does and scanned as a whole;
// ANSI art is played through the ANSI scanner and scanned.
#include <atomic>
#include <cstdint>

#include "file_walk.h"
#include "record.h"
#include "scanner.h"

namespace recheck {

// What the ANSI scanner's finding is called in a report.
inline constexpr const char* KEY_REASSIGNMENT = "ANSI key reassignment";

// `bytesRead` grows as the file is read, for the progress line.
FileRecord checkFile(const Candidate& file, scan::Scanner& scanner, std::atomic<std::uint64_t>& bytesRead);

}  // namespace recheck
