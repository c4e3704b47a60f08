#include "scan_limits.h"

#include <array>
#include <charconv>

namespace scan {
namespace {

// libclamav cannot scan past 2 GiB in one file; deeper nesting than this
// only serves archive bombs.
constexpr std::uint64_t LARGEST_SIZE = 2ull << 30;
constexpr std::uint64_t DEEPEST_RECURSION = 100;
constexpr std::uint64_t MOST_FILES = 1000000;

std::optional<std::uint64_t> parseNumber(std::string_view text, bool withUnit) {
    unsigned shift = 0;
    if (withUnit && !text.empty()) {
        constexpr std::string_view UNITS = "KMG";
        if (const auto unit = UNITS.find(static_cast<char>(text.back() & ~0x20)); unit != std::string_view::npos) {
            shift = 10 * static_cast<unsigned>(unit + 1);
            text.remove_suffix(1);
        }
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() || value == 0) return std::nullopt;
    if (value > (~0ull >> shift)) return std::nullopt;
    return value << shift;
}

template <typename Field>
std::string readSetting(const SettingLookup& setting, const char* name, bool withUnit, std::uint64_t most,
                        Field& field) {
    const char* text = setting(name);
    if (text == nullptr || *text == '\0') return {};
    const std::optional<std::uint64_t> value = parseNumber(text, withUnit);
    if (!value || *value > most)
        return std::string(name) + " must be a number from 1 to " + std::to_string(most) +
               (withUnit ? " (bytes, or with K, M or G)" : "") + ", not " + text;
    field = static_cast<Field>(*value);
    return {};
}

}  // namespace

karv::Outcome<ScanLimits> limitsFromSettings(const SettingLookup& setting) {
    ScanLimits limits;
    for (const std::string& problem : {
             readSetting(setting, MAX_FILESIZE_SETTING, true, LARGEST_SIZE, limits.maxFileSize),
             readSetting(setting, MAX_SCANSIZE_SETTING, true, LARGEST_SIZE, limits.maxScanSize),
             readSetting(setting, MAX_FILES_SETTING, false, MOST_FILES, limits.maxFiles),
             readSetting(setting, MAX_RECURSION_SETTING, false, DEEPEST_RECURSION, limits.maxRecursion),
         })
        if (!problem.empty()) return karv::Outcome<ScanLimits>::failure(problem);
    return karv::Outcome<ScanLimits>::success(limits);
}

std::optional<std::string> notScannedReason(std::string_view signature) {
    constexpr std::string_view ENCRYPTED = "Heuristics.Encrypted.";
    constexpr std::string_view EXCEEDED = "Heuristics.Limits.Exceeded.";
    if (signature.starts_with(ENCRYPTED)) return "encrypted";
    if (!signature.starts_with(EXCEEDED)) return std::nullopt;
    const std::string_view limit = signature.substr(EXCEEDED.size());
    constexpr std::array<std::pair<std::string_view, std::string_view>, 5> KNOWN{{
        {"MaxFileSize", "over the file size limit"},
        {"MaxScanSize", "over the scan size limit"},
        {"MaxFiles", "over the file count limit"},
        {"MaxRecursion", "over the recursion limit"},
        {"MaxScanTime", "over the scan time limit"},
    }};
    for (const auto& [name, reason] : KNOWN)
        if (limit == name) return std::string(reason);
    return "over the engine's limit " + std::string(limit);
}

}  // namespace scan
