#include "clamd_conf.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace scan {
namespace {

constexpr std::string_view BLANKS = " \t\r";
// clamd's own reading of sizes: 0, or anything past it, is 4 GiB.
constexpr std::uint64_t LARGEST_CLAMD_SIZE = std::numeric_limits<std::uint32_t>::max();

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    text.remove_prefix(first);
    return text.substr(0, text.find_last_not_of(BLANKS) + 1);
}

std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

// Digits, and for a size K or M; clamd reads a size with a leading 0 as
// octal, as strtoul does. Empty when clamd would not start on it.
std::optional<std::uint64_t> clamdNumber(std::string_view text, bool size) {
    unsigned shift = 0;
    if (size && !text.empty() &&
        (text.back() == 'K' || text.back() == 'k' || text.back() == 'M' || text.back() == 'm')) {
        shift = (text.back() & ~0x20) == 'K' ? 10 : 20;
        text.remove_suffix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const int base = size && text.size() > 1 && text.front() == '0' ? 8 : 10;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (!size) return error == std::errc{} && end == text.data() + text.size() ? std::optional(value) : std::nullopt;
    if (error != std::errc{} || value == 0 || value > (LARGEST_CLAMD_SIZE >> shift)) return LARGEST_CLAMD_SIZE;
    return value << shift;
}

// 0 is no limit to clamd: ours then bounds the scan.
template <typename Field>
void setLimit(Field& field, std::string_view value, bool size) {
    const std::optional<std::uint64_t> number = clamdNumber(value, size);
    if (number && *number > 0 && *number <= std::numeric_limits<Field>::max()) field = static_cast<Field>(*number);
}

void apply(ClamdConf& conf, std::string_view name, std::string_view value) {
    if (name == "LocalSocket")
        conf.localSocket = value;
    else if (name == "TCPSocket")
        conf.tcpSocket = value;
    else if (name == "TCPAddr")
        conf.tcpAddress = value;
    else if (name == "DatabaseDirectory")
        conf.databaseDirectory = value;
    else if (name == "MaxFileSize")
        setLimit(conf.limits.maxFileSize, value, true);
    else if (name == "MaxScanSize")
        setLimit(conf.limits.maxScanSize, value, true);
    else if (name == "MaxFiles")
        setLimit(conf.limits.maxFiles, value, false);
    else if (name == "MaxRecursion")
        setLimit(conf.limits.maxRecursion, value, false);
}

}  // namespace

ClamdConf parseClamdConf(std::string_view text) {
    ClamdConf conf;
    std::set<std::string_view> seen;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t gap = line.find_first_of(BLANKS);
        if (gap == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, gap);
        // clamd keeps the first of a name and ignores the rest.
        if (seen.insert(name).second) apply(conf, name, unquoted(trimmed(line.substr(gap))));
    }
    return conf;
}

std::optional<ClamdConf> readClamdConf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return parseClamdConf(text.str());
}

ScanLimits tighterLimits(const ScanLimits& ours, const ScanLimits& clamds) {
    return {std::min(ours.maxFileSize, clamds.maxFileSize), std::min(ours.maxScanSize, clamds.maxScanSize),
            std::min(ours.maxFiles, clamds.maxFiles), std::min(ours.maxRecursion, clamds.maxRecursion)};
}

}  // namespace scan
