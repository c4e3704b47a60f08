// The ANSI scanner on any bytes. The first byte picks a window and how the
// rest is cut into reads. The bytes fed in one read and fed in pieces must
// leave the same screen and findings, the cursor never leaves the window, and
// a key reassignment that the console driver would carry out is found.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "console/screen.h"
#include "fuzz/console_driver_model.h"
#include "fuzz/fuzz_require.h"
#include "fuzz/scanner_outcome.h"
#include "processor/ansi_scanner.h"
#include "processor/console_frame.h"

namespace {

using console::Screen;
using console::Window;
using karven::AnsiScanner;

constexpr std::array<Window, 4> WINDOWS = {console::FULL_SCREEN, karven::OUTPUT_WINDOW, Window{80, 25, 80, 25},
                                           Window{1, 1, 80, 1}};

// Every cell different, so a clear shows wherever it lands.
console::ScreenImage patternImage() {
    console::ScreenImage image{};
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = {static_cast<std::uint8_t>('!' + i % 94), static_cast<std::uint8_t>(i)};
    return image;
}

Screen preparedScreen(Window window) {
    static const console::ScreenImage pattern = patternImage();
    Screen screen;
    screen.putScreen(1, 1, console::SCREEN_COLUMNS, console::SCREEN_ROWS, pattern);
    screen.setWindow(window.left, window.top, window.right, window.bottom);
    return screen;
}

void requireCursorInWindow(const Screen& screen) {
    const Window window = screen.window();
    FUZZ_REQUIRE(screen.cursorScreenColumn() >= window.left && screen.cursorScreenColumn() <= window.right);
    FUZZ_REQUIRE(screen.cursorScreenRow() >= window.top && screen.cursorScreenRow() <= window.bottom);
}

// Read lengths from 0 (an empty read) up to 64, from a seed.
class PieceLengths {
public:
    explicit PieceLengths(std::uint8_t seed) noexcept : state_(0x9E3779B9u ^ seed) {}
    std::size_t next() noexcept {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_ % 65;
    }

private:
    std::uint32_t state_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const Window window = WINDOWS[choice % WINDOWS.size()];
    const std::span<const std::uint8_t> text(data + 1, size - 1);

    Screen whole = preparedScreen(window);
    AnsiScanner wholeScanner(whole);
    wholeScanner.feed(text);
    requireCursorInWindow(whole);
    const fuzz::ScannerOutcome expected = fuzz::outcomeOf(whole, wholeScanner);
    FUZZ_REQUIRE(expected.sequenceBuffer.size() < AnsiScanner::SEQUENCE_BUFFER_SIZE);
    FUZZ_REQUIRE(expected.sequenceBuffer.empty() || expected.sequenceBuffer[0] == '\x1b');
    fuzz::ConsoleDriverModel driver;
    driver.feed(text);
    FUZZ_REQUIRE(!driver.reassigned() || expected.reassignFound);
    FUZZ_REQUIRE(static_cast<int>(expected.driverPhase) == driver.state());
    // Where TYPE stops inside a sequence, the scanner knows where.
    FUZZ_REQUIRE(driver.stateAtFirstMark() == 0 ||
                 static_cast<int>(expected.phaseAtEndOfFileMark) == driver.stateAtFirstMark());

    Screen pieces = preparedScreen(window);
    AnsiScanner pieceScanner(pieces);
    PieceLengths lengths(static_cast<std::uint8_t>(choice / WINDOWS.size()));
    for (std::span<const std::uint8_t> rest = text; !rest.empty();) {
        const std::size_t length = std::min(lengths.next(), rest.size());
        pieceScanner.feed(rest.first(length));
        requireCursorInWindow(pieces);
        rest = rest.subspan(length);
    }
    FUZZ_REQUIRE(fuzz::outcomeOf(pieces, pieceScanner) == expected);
    return 0;
}
