#include "processor/ansi_check.h"

#include <string_view>

namespace karven {

namespace {

std::string_view whereInside(AnsiScanner::DriverPhase phase) noexcept {
    switch (phase) {
    case AnsiScanner::DriverPhase::Text:
        break;
    case AnsiScanner::DriverPhase::Escape:
        return "right after an ESC";
    case AnsiScanner::DriverPhase::Parameters:
        return "in the parameters of an escape sequence";
    case AnsiScanner::DriverPhase::Quoted:
        return "in a quoted string of an escape sequence";
    }
    return {};
}

}  // namespace

std::optional<std::string> ansiFinding(const AnsiScanner& scanner) {
    if (scanner.reassignFound()) {
        const std::string_view sequence = scanner.firstReassignment();
        if (sequence.empty()) return "a key reassignment was found";
        return "a key reassignment was found: " + std::string(sequence);
    }
    const std::string_view atEnd = whereInside(scanner.driverPhase());
    if (!atEnd.empty()) return "it ends " + std::string(atEnd) + ", which goes on in whatever is shown after it";
    const std::string_view atMark = whereInside(scanner.phaseAtEndOfFileMark());
    if (!atMark.empty()) {
        return "where TYPE stops, at an end-of-file mark, it is " + std::string(atMark) +
               ", which goes on in whatever is shown after it";
    }
    return std::nullopt;
}

}  // namespace karven
