#pragma once
// Every file is looked at by its content after the engine scans it: tar,
// cpio, 7-Zip, RAR, CAB, ISO, ar and xar archives and compressed streams are
// unpacked as their extractors read them and every member scanned as a file
// of its own, nested ones included; ARC archives are unpacked by nomarch;
// kinds nothing here can
// open are reported as not scanned, and an archive inside a
// self-extracting DOS program, or behind other bytes, is scanned as an
// archive of its own.
#include <memory>

#include "scan_limits.h"
#include "scanner.h"

namespace scan {

std::unique_ptr<Scanner> scanByContent(std::unique_ptr<Scanner> engine, const ScanLimits& limits, bool engineOpensRar);

}  // namespace scan
