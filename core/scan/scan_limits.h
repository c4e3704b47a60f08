#pragma once
// How far the engine looks into a file, and what it says when it stops short.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "outcome.h"

namespace scan {

// libclamav's own defaults, which clamd.conf also starts from.
struct ScanLimits {
    std::uint64_t maxFileSize = 100ull << 20;  // any one file or archive member
    std::uint64_t maxScanSize = 400ull << 20;  // all the bytes scanned for one file
    std::uint32_t maxFiles = 10000;            // members of one file, at every depth
    std::uint32_t maxRecursion = 17;           // archives inside archives
    friend bool operator==(const ScanLimits&, const ScanLimits&) = default;
};

inline constexpr const char* MAX_FILESIZE_SETTING = "KARVEN_SCAN_MAX_FILESIZE";
inline constexpr const char* MAX_SCANSIZE_SETTING = "KARVEN_SCAN_MAX_SCANSIZE";
inline constexpr const char* MAX_FILES_SETTING = "KARVEN_SCAN_MAX_FILES";
inline constexpr const char* MAX_RECURSION_SETTING = "KARVEN_SCAN_MAX_RECURSION";

// Reads a setting; null or empty when it is not set.
using SettingLookup = std::function<const char*(const char* name)>;

// The defaults, raised or lowered by the settings above: sizes in bytes or
// with K, M or G (1024-based), counts as plain numbers.
karv::Outcome<ScanLimits> limitsFromSettings(const SettingLookup& setting);

// libclamav names what it could not look into as heuristic signatures
// ("Heuristics.Encrypted.Zip", "Heuristics.Limits.Exceeded.MaxFileSize");
// clamd reports them as FOUND. Those are not findings but parts not
// scanned: the reason, or nothing for a real signature.
std::optional<std::string> notScannedReason(std::string_view signature);

}  // namespace scan
