#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"

namespace {

using console::Cell;
using console::Screen;

struct CellExpectation {
    int column;  // absolute
    int row;
    Cell cell;
};

struct ScreenCase {
    const char* name;
    std::function<void(Screen&)> act;
    int column;  // window-relative cursor afterwards
    int row;
    std::uint8_t attribute;
    std::vector<CellExpectation> cells;
};

// The output window the processor uses: 70 x 8 at (6, 9).
void outputWindow(Screen& s) { s.setWindow(6, 9, 75, 16); }

const std::vector<ScreenCase> SCREEN_CASES = {
    {"window puts the cursor at its top left", [](Screen& s) { outputWindow(s); }, 1, 1, 0x07, {}},
    {"impossible window is ignored",
     [](Screen& s) {
         outputWindow(s);
         s.moveTo(3, 2);
         s.setWindow(10, 5, 9, 6);
         s.setWindow(0, 1, 80, 25);
         s.setWindow(1, 1, 81, 25);
     },
     3,
     2,
     0x07,
     {}},
    {"positions are window-relative",
     [](Screen& s) {
         outputWindow(s);
         s.moveTo(2, 3);
         s.print("x");
     },
     3,
     3,
     0x07,
     {{7, 11, {'x', 0x07}}}},
    {"moves outside the window are ignored",
     [](Screen& s) {
         outputWindow(s);
         s.moveTo(4, 4);
         for (auto [c, r] : {std::pair{0, 1}, {1, 0}, {71, 1}, {1, 9}, {-3, -3}, {0, 0}}) s.moveTo(c, r);
     },
     4,
     4,
     0x07,
     {}},
    {"text wraps at the window's right edge",
     [](Screen& s) {
         outputWindow(s);
         s.print(std::string(70, 'a') + "b");
     },
     2,
     2,
     0x07,
     {{75, 9, {'a', 0x07}}, {6, 10, {'b', 0x07}}, {76, 9, {' ', 0x07}}}},
    {"line feed keeps the column, carriage return goes to column 1",
     [](Screen& s) {
         outputWindow(s);
         s.print("abc\nd");
         s.print("\rZ");
     },
     2,
     2,
     0x07,
     {{9, 10, {'d', 0x07}}, {6, 10, {'Z', 0x07}}}},
    {"line feed on the last row scrolls the window, new row in the current attribute",
     [](Screen& s) {
         s.print("outside");
         outputWindow(s);
         s.print("top\n\rsecond");
         s.moveTo(1, 8);
         s.setAttribute(0x4E);
         s.print("last\n");
     },
     5,
     8,
     0x4E,
     {{6, 9, {'s', 0x07}},
      {6, 15, {'l', 0x4E}},
      {6, 16, {' ', 0x4E}},
      {75, 16, {' ', 0x4E}},
      {5, 16, {' ', 0x07}},
      {1, 1, {'o', 0x07}}}},
    {"the last cell of the window wraps and scrolls",
     [](Screen& s) {
         outputWindow(s);
         s.moveTo(70, 8);
         s.print("z");
     },
     1,
     8,
     0x07,
     {{75, 15, {'z', 0x07}}, {75, 16, {' ', 0x07}}}},
    {"clearWindow blanks only the window and homes the cursor",
     [](Screen& s) {
         s.print("outside");
         outputWindow(s);
         s.print("inside");
         s.setAttribute(0x1F);
         s.clearWindow();
     },
     1,
     1,
     0x1F,
     {{6, 9, {' ', 0x1F}}, {75, 16, {' ', 0x1F}}, {1, 1, {'o', 0x07}}, {76, 16, {' ', 0x07}}}},
    {"clearToEndOfLine blanks to the right edge and keeps the cursor",
     [](Screen& s) {
         outputWindow(s);
         s.print(std::string(70, 'q'));
         s.moveTo(68, 1);
         s.setAttribute(0x30);
         s.clearToEndOfLine();
     },
     68,
     1,
     0x30,
     {{72, 9, {'q', 0x07}}, {73, 9, {' ', 0x30}}, {75, 9, {' ', 0x30}}, {76, 9, {' ', 0x07}}}},
    {"every byte but line feed and carriage return is a glyph",
     [](Screen& s) { s.print(std::string("\x00\x07\x08\x1b\xb0", 5)); },
     6,
     1,
     0x07,
     {{1, 1, {0x00, 0x07}}, {2, 1, {0x07, 0x07}}, {3, 1, {0x08, 0x07}}, {4, 1, {0x1B, 0x07}}, {5, 1, {0xB0, 0x07}}}},
};

TEST(Screen, OperationsFollowTheDosConsole) {
    for (const ScreenCase& c : SCREEN_CASES) {
        Screen s;
        c.act(s);
        EXPECT_EQ(s.cursorColumn(), c.column) << c.name;
        EXPECT_EQ(s.cursorRow(), c.row) << c.name;
        EXPECT_EQ(s.currentAttribute(), c.attribute) << c.name;
        for (const CellExpectation& e : c.cells) {
            const Cell got = s.cellAt(e.column, e.row);
            EXPECT_EQ(got.character, e.cell.character) << c.name << " at " << e.column << "," << e.row;
            EXPECT_EQ(got.attribute, e.cell.attribute) << c.name << " at " << e.column << "," << e.row;
        }
    }
}

struct AttributeCase {
    const char* name;
    std::uint8_t before;
    std::function<void(Screen&)> act;
    std::uint8_t after;
};

TEST(Screen, AttributeFormulas) {
    const AttributeCase cases[] = {
        {"foreground keeps background, drops blink", 0xFF, [](Screen& s) { s.setForeground(1); }, 0x71},
        {"foreground may set blink", 0x17, [](Screen& s) { s.setForeground(0x8C); }, 0x9C},
        {"foreground ignores bits 4-6 of the colour", 0x00, [](Screen& s) { s.setForeground(0x7F); }, 0x0F},
        {"background keeps foreground and blink", 0xFF, [](Screen& s) { s.setBackground(1); }, 0x9F},
        {"background cannot set blink", 0x07, [](Screen& s) { s.setBackground(15); }, 0x77},
        {"intensity on", 0x71, [](Screen& s) { s.intensityOn(); }, 0x79},
        {"intensity off", 0xFF, [](Screen& s) { s.intensityOff(); }, 0xF7},
        {"white on grey", 0x07,
         [](Screen& s) {
             s.setForeground(15);
             s.setBackground(7);
         },
         0x7F},
    };
    for (const AttributeCase& c : cases) {
        Screen s;
        s.setAttribute(c.before);
        c.act(s);
        EXPECT_EQ(s.currentAttribute(), c.after) << c.name;
    }
}

TEST(Screen, SaveAndPutRectanglesRowByRow) {
    Screen s;
    s.moveTo(3, 2);
    s.setAttribute(0x4F);
    s.print("ab");
    s.moveTo(3, 3);
    s.print("cd");
    std::vector<Cell> saved(4);
    s.saveScreen(3, 2, 4, 3, saved);
    EXPECT_EQ(saved, (std::vector<Cell>{{'a', 0x4F}, {'b', 0x4F}, {'c', 0x4F}, {'d', 0x4F}}));

    Screen other;
    other.putScreen(79, 24, 80, 25, saved);
    EXPECT_EQ(other.cellAt(80, 24), (Cell{'b', 0x4F}));
    EXPECT_EQ(other.cellAt(79, 25), (Cell{'c', 0x4F}));
    EXPECT_EQ(other.cellAt(78, 25), console::BLANK_CELL);

    // Rectangles off the screen or spans too small are ignored, not overrun.
    std::vector<Cell> tooSmall(3, Cell{'!', 0});
    other.saveScreen(1, 1, 2, 2, tooSmall);
    EXPECT_EQ(tooSmall, std::vector<Cell>(3, Cell{'!', 0}));
    Screen untouched;
    untouched.putScreen(80, 25, 81, 25, saved);
    untouched.putScreen(1, 1, 2, 2, std::span<const Cell>(saved).first(3));
    EXPECT_EQ(untouched.cells(), Screen().cells());
}

TEST(Screen, WholeScreenRoundTripIsExact) {
    Screen s;
    for (int i = 0; i < 2000; ++i) {
        s.setAttribute(static_cast<std::uint8_t>(i * 7));
        s.putCharacter(static_cast<std::uint8_t>(i % 256 == '\n' || i % 256 == '\r' ? 'x' : i % 256));
    }
    console::ScreenImage saved;
    s.saveScreen(1, 1, 80, 25, saved);
    Screen restored;
    restored.putScreen(1, 1, 80, 25, saved);
    EXPECT_EQ(restored.cells(), s.cells());
}

}  // namespace
