#pragma once
// Turns screen changes into the bytes that draw them on an ANSI terminal.
// Pure, so the exact output can be tested without a terminal.
#include <array>
#include <cstdint>
#include <string>

#include "console/screen.h"

namespace console {

// The PC numbers its colours blue 1, green 2, red 4; ANSI's SGR numbers them
// red 1, green 2, blue 4. Swapping the two orders is its own inverse, so the
// one table turns a PC colour into an ANSI index and an index back.
inline constexpr std::array<std::uint8_t, 8> PC_ANSI_COLOUR_SWAP = {0, 4, 2, 6, 1, 5, 3, 7};

// The SGR sequence for a PC attribute (16 colours, blink as blink).
std::string sgrForAttribute(std::uint8_t attribute);

struct TerminalSize {
    int columns;
    int rows;
};

// 1-based screen position.
struct Position {
    int column;
    int row;
    friend constexpr bool operator==(const Position&, const Position&) = default;
};

// What the terminal shows now; `valid` is false when nothing of it is known.
struct ShownState {
    ScreenImage cells;
    Position cursor;
    bool valid;
};

// How a cell's character reaches the terminal: as UTF-8, or as its CP437
// byte for a caller's DOS terminal (controls then shown as "?", so no cell
// ever acts as one).
enum class CellBytes { Utf8, Cp437 };

// Appends to out what turns the shown state into `wanted` with the cursor at
// `cursor`, on a terminal of the given size (cells beyond it are left out),
// and records the result in `shown`. Cells already shown are not sent again.
void renderChanges(ShownState& shown, const ScreenImage& wanted, Position cursor, TerminalSize size, std::string& out,
                   CellBytes bytes = CellBytes::Utf8);

}  // namespace console
