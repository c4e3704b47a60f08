#include "progress.h"

#include <cstdio>

namespace recheck {
namespace {

std::string duration(double seconds) {
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
    return text;
}

}  // namespace

std::string progressLine(const Progress& p) {
    constexpr double MIB = 1024.0 * 1024.0;
    const double rate = p.seconds > 0 ? static_cast<double>(p.filesDone) / p.seconds : 0;
    std::string left = "--";
    if (p.bytesDone > 0 && p.seconds > 0 && p.bytesTotal >= p.bytesDone)
        left = duration(static_cast<double>(p.bytesTotal - p.bytesDone) * p.seconds / static_cast<double>(p.bytesDone));
    char text[256];
    std::snprintf(text, sizeof text, "%llu of %llu files, %.1f of %.1f MiB, %.1f files/s, %s left, %llu finding%s",
                  static_cast<unsigned long long>(p.filesDone), static_cast<unsigned long long>(p.filesTotal),
                  static_cast<double>(p.bytesDone) / MIB, static_cast<double>(p.bytesTotal) / MIB, rate, left.c_str(),
                  static_cast<unsigned long long>(p.findings), p.findings == 1 ? "" : "s");
    return text;
}

}  // namespace recheck
