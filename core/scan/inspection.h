#pragma once
// What libclamav opens, and the checks made on every layer it unpacks where
// it would stop short without saying so.
#include <cstdint>
#include <optional>
#include <string>

#include "archive_kind.h"
#include "scan_limits.h"

namespace scan {

// RAR needs libclamav's separate unrar module, which Debian does not ship.
bool engineOpens(const ArchiveFound& archive, bool engineOpensRar) noexcept;

std::string cannotOpenReason(const ArchiveFound& archive);

// Why a layer (depth 0: the file itself) is not fully scanned: it reaches
// the file size limit (libclamav scans an archive member only that far), it
// is an archive kind the engine cannot open, or a ZIP, ARJ or LHA archive
// with a part it would pass over. The file's own kind is the caller's.
std::optional<std::string> layerNotScanned(Bytes layer, std::uint32_t depth, const ScanLimits& limits,
                                           bool engineOpensRar);

}  // namespace scan
