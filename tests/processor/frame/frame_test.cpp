#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/console.h"
#include "processor/console_frame.h"

namespace {

using console::Cell;

Cell frameCell(int column, int row) { return karven::frameImage()[(row - 1) * 80 + column - 1]; }

bool inside(int column, int row, int left, int top, int right, int bottom) {
    return column >= left && column <= right && row >= top && row <= bottom;
}

bool onEdge(int column, int row, int left, int top, int right, int bottom) {
    return inside(column, row, left, top, right, bottom) &&
           (column == left || column == right || row == top || row == bottom);
}

bool isHalfBlockBorder(Cell c) {
    const bool character = c.character == 0xDC || c.character == 0xDF || c.character == 0xDB;
    return character && (c.attribute == 0x78 || c.attribute == 0x7F);
}

void expectText(int column, int row, std::string_view text, const char* what) {
    for (char ch : text) {
        const Cell c = frameCell(column, row);
        EXPECT_EQ(c.character, static_cast<std::uint8_t>(ch)) << what << " at " << column;
        EXPECT_EQ(c.attribute, 0x7F) << what << " at " << column;
        ++column;
    }
}

TEST(FrameImage, MatchesTheLayoutCellByCell) {
    const std::string_view title = "H A L B E R O N  U P L O A D  P R O C E D U R E";
    const std::string_view footer = "Abort procedure, and exit back to bbs";
    expectText(17, 3, title, "title");
    expectText(6, 18, footer, "footer");

    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const Cell c = frameCell(column, row);
            const std::string at = std::to_string(column) + "," + std::to_string(row);
            const bool titleShadow = inside(column, row, 71, 3, 72, 4) || inside(column, row, 13, 5, 72, 5);
            const bool mainShadow = inside(column, row, 79, 8, 80, 19) || inside(column, row, 5, 20, 80, 20);
            if (titleShadow || mainShadow) {
                EXPECT_EQ(c, (Cell{0xB0, 0x08})) << "shadow " << at;
            } else if (onEdge(column, row, 11, 2, 70, 4) || onEdge(column, row, 3, 7, 78, 19)) {
                EXPECT_TRUE(isHalfBlockBorder(c)) << "box border " << at;
            } else if (onEdge(column, row, 5, 8, 76, 17)) {
                std::uint8_t expected = (row == 8 || row == 17) ? 0xC4 : 0xB3;
                if (column == 5 && row == 8) expected = 0xDA;
                if (column == 76 && row == 8) expected = 0xBF;
                if (column == 5 && row == 17) expected = 0xC0;
                if (column == 76 && row == 17) expected = 0xD9;
                EXPECT_EQ(c.character, expected) << "output frame " << at;
            } else if (inside(column, row, 11, 2, 70, 4) || inside(column, row, 3, 7, 78, 19)) {
                EXPECT_EQ(c.attribute, 0x7F) << "inside a box " << at;
            } else {
                EXPECT_EQ(c, (Cell{0xB0, 0x01})) << "background " << at;
            }
        }
    }
}

// The processor's frame on the in-memory screen (no terminal in tests).
class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        console::Screen& s = console::screen();
        s.setWindow(1, 1, 80, 25);
        s.setAttribute(0x07);
        s.clearWindow();
        s.setAttribute(0x3A);
        s.print("host's screen");
        s.moveTo(14, 7);
        s.setAttribute(0x5C);
        hostScreen = s.cells();
    }
    console::ScreenImage hostScreen;
};

TEST_F(Frame, OpensTheOutputWindowFilledAndReady) {
    console::Screen& s = console::screen();
    karven::openFrame();
    EXPECT_EQ(s.window(), (console::Window{6, 9, 75, 16}));
    EXPECT_EQ(s.cursorColumn(), 1);
    EXPECT_EQ(s.cursorRow(), 8);
    EXPECT_EQ(s.currentAttribute(), 0x7F);
    for (int row = 9; row <= 16; ++row)
        for (int column = 6; column <= 75; ++column) EXPECT_EQ(s.cellAt(column, row), (Cell{' ', 0x7F}));
    EXPECT_EQ(s.cellAt(5, 9), frameCell(5, 9));
    EXPECT_EQ(s.cellAt(1, 1), frameCell(1, 1));
    karven::closeFrame();
}

TEST_F(Frame, LongMessagesWrapAndManyLinesScroll) {
    console::Screen& s = console::screen();
    karven::ProgressWindow window = karven::openFrame();
    window.say("\n\r%s", std::string(75, 'w').c_str());
    EXPECT_EQ(s.cellAt(75, 15).character, 'w');
    EXPECT_EQ(s.cellAt(6, 16).character, 'w');
    EXPECT_EQ(s.cellAt(10, 16).character, 'w');
    EXPECT_EQ(s.cellAt(11, 16).character, ' ');
    for (int i = 1; i <= 9; ++i) window.say("\n\rline %d", i);
    EXPECT_EQ(s.cellAt(6, 16).character, 'l');
    EXPECT_EQ(s.cellAt(11, 16).character, '9');
    EXPECT_EQ(s.cellAt(11, 9).character, '2') << "line 1 scrolled out of the 8 rows";
    EXPECT_EQ(s.cellAt(5, 12), frameCell(5, 12)) << "scrolling stays inside the window";
    karven::closeFrame();
}

TEST_F(Frame, CloseGivesBackTheScreenAndCursorExactly) {
    console::Screen& s = console::screen();
    karven::ProgressWindow window = karven::openFrame();
    window.say("\n\rsomething");
    s.moveTo(200, 200);
    karven::closeFrame();
    EXPECT_EQ(s.cells(), hostScreen);
    EXPECT_EQ(s.window(), console::FULL_SCREEN);
    EXPECT_EQ(s.cursorColumn(), 14);
    EXPECT_EQ(s.cursorRow(), 7);
}

}  // namespace
