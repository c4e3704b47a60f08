#pragma once
// All an ANSI scanner leaves behind, so that two ways of feeding it the same
// bytes can be compared.
#include <cstdint>
#include <string>

#include "console/screen.h"
#include "processor/ansi_scanner.h"

namespace fuzz {

struct ScannerOutcome {
    console::ScreenImage cells;
    int column;
    int row;
    std::uint8_t attribute;
    bool reassignFound;
    karven::CursorPosition savedCursor;
    std::string sequenceBuffer;
    std::string firstReassignment;
    karven::AnsiScanner::DriverPhase driverPhase;
    karven::AnsiScanner::DriverPhase phaseAtEndOfFileMark;
    friend bool operator==(const ScannerOutcome&, const ScannerOutcome&) = default;
};

inline ScannerOutcome outcomeOf(const console::Screen& screen, const karven::AnsiScanner& scanner) {
    return {screen.cells(),
            screen.cursorColumn(),
            screen.cursorRow(),
            screen.currentAttribute(),
            scanner.reassignFound(),
            scanner.savedCursor(),
            std::string(scanner.sequenceBuffer()),
            std::string(scanner.firstReassignment()),
            scanner.driverPhase(),
            scanner.phaseAtEndOfFileMark()};
}

}  // namespace fuzz
