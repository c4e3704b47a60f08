#pragma once
// The PC's 80 x 25 colour text screen as plain memory, with the window,
// cursor and attribute rules of the DOS console. It knows nothing of
// terminals: a backend mirrors it elsewhere.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace console {

inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_ROWS = 25;

struct Cell {
    std::uint8_t character;
    std::uint8_t attribute;
    friend constexpr bool operator==(const Cell&, const Cell&) = default;
};
static_assert(sizeof(Cell) == 2);

// Cells row by row, character then attribute: 4000 bytes.
using ScreenImage = std::array<Cell, SCREEN_COLUMNS * SCREEN_ROWS>;
static_assert(sizeof(ScreenImage) == 4000);

inline constexpr std::uint8_t DEFAULT_ATTRIBUTE = 0x07;
inline constexpr Cell BLANK_CELL{' ', DEFAULT_ATTRIBUTE};

// 1-based screen coordinates, inclusive.
struct Window {
    int left;
    int top;
    int right;
    int bottom;
    friend constexpr bool operator==(const Window&, const Window&) = default;

    // Whether an absolute cell lies inside, one comparison a side: below the
    // first, a difference wraps to a large number.
    constexpr bool holds(int column, int row) const noexcept {
        return (static_cast<unsigned>(column - left) <= static_cast<unsigned>(right - left)) &
               (static_cast<unsigned>(row - top) <= static_cast<unsigned>(bottom - top));
    }
};
inline constexpr Window FULL_SCREEN{1, 1, SCREEN_COLUMNS, SCREEN_ROWS};

class Screen {
public:
    Screen() noexcept;

    // An impossible window is ignored. The cursor goes to the window's (1, 1).
    void setWindow(int left, int top, int right, int bottom) noexcept;
    Window window() const noexcept { return window_; }

    // Window-relative; a cell outside the window leaves the cursor alone.
    void moveTo(int column, int row) noexcept { moveToScreenCell(window_.left + column - 1, window_.top + row - 1); }
    // The same in absolute coordinates.
    void moveToScreenCell(int column, int row) noexcept {
        // Chosen, not branched on: art moves outside the window as often as in.
        const int move = -static_cast<int>(window_.holds(column, row));  // all ones inside
        column_ += (column - column_) & move;
        row_ += (row - row_) & move;
    }
    int cursorColumn() const noexcept { return column_ - window_.left + 1; }
    int cursorRow() const noexcept { return row_ - window_.top + 1; }
    // Absolute, 1-based: where a backend puts the real cursor.
    int cursorScreenColumn() const noexcept { return column_; }
    int cursorScreenRow() const noexcept { return row_; }

    // Text at the cursor in the current attribute; line feed and carriage
    // return act, every other byte is a glyph. Wraps and scrolls in the window.
    void print(std::string_view text) noexcept;
    void putCharacter(std::uint8_t character) noexcept;

    void clearWindow() noexcept;
    void clearToEndOfLine() noexcept;

    void setForeground(int colour) noexcept;
    void setBackground(int colour) noexcept;
    void intensityOn() noexcept;
    void intensityOff() noexcept;
    void setAttribute(std::uint8_t attribute) noexcept { attribute_ = attribute; }
    std::uint8_t currentAttribute() const noexcept { return attribute_; }

    // Rectangles in absolute coordinates, cells row by row; a rectangle that
    // does not fit the screen, or a span too small for it, is ignored.
    void saveScreen(int left, int top, int right, int bottom, std::span<Cell> out) const noexcept;
    void putScreen(int left, int top, int right, int bottom, std::span<const Cell> cells) noexcept;

    Cell cellAt(int column, int row) const noexcept { return cells_[index(column, row)]; }
    const ScreenImage& cells() const noexcept { return cells_; }

private:
    static constexpr int index(int column, int row) noexcept { return (row - 1) * SCREEN_COLUMNS + (column - 1); }
    void lineFeed() noexcept;
    void scrollWindowUp() noexcept;
    void blankRow(int row, int fromColumn) noexcept;

    ScreenImage cells_;
    Window window_ = FULL_SCREEN;
    int column_ = 1;  // absolute
    int row_ = 1;     // absolute
    std::uint8_t attribute_ = DEFAULT_ATTRIBUTE;
};

}  // namespace console
