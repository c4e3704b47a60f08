#pragma once
// One file of the file base checked as KARVEN checks an upload of its name,
// read only, through the same checking core: a ZIP is tested, its members
// unpacked into a folder of our own, their text played and each scanned;
// ANSI art is played through the ANSI scanner and scanned; anything else is
// scanned as it stands.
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
