#pragma once
// Every file is looked at by its content before the engine scans it: ARC
// archives are unpacked and their members scanned, kinds nothing here can
// open are reported as not scanned, and an archive inside a
// self-extracting DOS program, or behind other bytes, is scanned as an
// archive of its own.
#include <memory>

#include "scan_limits.h"
#include "scanner.h"

namespace scan {

std::unique_ptr<Scanner> scanByContent(std::unique_ptr<Scanner> engine, const ScanLimits& limits, bool engineOpensRar);

}  // namespace scan
