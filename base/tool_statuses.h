#pragma once
// What the stand-in tools answer beyond 0 (done, clean) and 1 (failed, or a
// finding): the one place both the tools and KARVEN read them from.
namespace karv {

// SCAN.EXE: some part of a file was not fully scanned; the scanner itself
// could not work (no signatures, no clamd, a wrong call).
inline constexpr int SCAN_NOT_SCANNED = 2;
inline constexpr int SCAN_CANNOT_SCAN = 3;

// karvunzip: the members hold more than --max-size, so the archive was not
// read at all: not known to be damaged.
inline constexpr int EXTRACTOR_NOT_CHECKED = 3;

}  // namespace karv
