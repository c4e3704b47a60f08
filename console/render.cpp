#include "console/render.h"

#include <algorithm>

#include "cp437.h"

namespace console {

namespace {

constexpr bool swapIsItsOwnInverse() {
    for (std::uint8_t colour = 0; colour < 8; ++colour)
        if (PC_ANSI_COLOUR_SWAP[PC_ANSI_COLOUR_SWAP[colour]] != colour) return false;
    return true;
}
static_assert(swapIsItsOwnInverse());

void appendNumber(std::string& out, int value) { out += std::to_string(value); }

void appendCursorMove(std::string& out, int column, int row) {
    out += "\x1b[";
    appendNumber(out, row);
    out += ';';
    appendNumber(out, column);
    out += 'H';
}

void appendCharacter(std::string& out, std::uint8_t character, CellBytes bytes) {
    if (bytes == CellBytes::Utf8) {
        appendCp437AsUtf8(out, character);
        return;
    }
    out += character < 0x20 || character == 0x7F ? '?' : static_cast<char>(character);
}

}  // namespace

std::string sgrForAttribute(std::uint8_t attribute) {
    const int foreground = attribute & 0x07;
    const bool intense = (attribute & 0x08) != 0;
    const int background = (attribute >> 4) & 0x07;
    std::string sgr = "\x1b[0;";
    appendNumber(sgr, (intense ? 90 : 30) + PC_ANSI_COLOUR_SWAP[foreground]);
    sgr += ';';
    appendNumber(sgr, 40 + PC_ANSI_COLOUR_SWAP[background]);
    if (attribute & 0x80) sgr += ";5";
    sgr += 'm';
    return sgr;
}

void renderChanges(ShownState& shown, const ScreenImage& wanted, Position cursor, TerminalSize size, std::string& out,
                   CellBytes bytes) {
    const int columns = std::clamp(size.columns, 1, SCREEN_COLUMNS);
    const int rows = std::clamp(size.rows, 1, SCREEN_ROWS);
    const std::size_t startLength = out.size();
    int attribute = -1;
    Position next{-1, -1};  // where the terminal's cursor stands after the last cell sent
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const std::size_t i = static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + column - 1);
            if (shown.valid && shown.cells[i] == wanted[i]) continue;
            if (next != Position{column, row}) appendCursorMove(out, column, row);
            if (wanted[i].attribute != attribute) {
                attribute = wanted[i].attribute;
                out += sgrForAttribute(wanted[i].attribute);
            }
            appendCharacter(out, wanted[i].character, bytes);
            next = {column + 1, row};
        }
    }
    const Position placed{std::clamp(cursor.column, 1, columns), std::clamp(cursor.row, 1, rows)};
    if (out.size() != startLength || !shown.valid || shown.cursor != placed) {
        appendCursorMove(out, placed.column, placed.row);
    }
    shown.cells = wanted;
    shown.cursor = placed;
    shown.valid = true;
}

}  // namespace console
