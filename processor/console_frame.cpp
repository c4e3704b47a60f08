/*
 * Draws the 80 by 25 picture at compile time and swaps it with what the host had on the screen.
 * openFrame stores the host's screen and cursor in one object shared by this namespace, then hands
 * back a ProgressWindow through which the steps print. closeFrame restores from that same object,
 * so it must follow an openFrame, and two frames cannot be open at once.
 */
#include "processor/console_frame.h"

#include <cstdarg>
#include <string_view>

#include "console/console.h"
#include "console/screen_image.h"

namespace karven {

namespace {

using console::Cell;
using console::ScreenImage;
using namespace console::image;

constexpr std::uint8_t BACKGROUND_ATTRIBUTE = 0x01;
constexpr std::uint8_t SHADOW_ATTRIBUTE = 0x08;
constexpr std::uint8_t LIGHT_EDGE = 0x7F;  // white on grey
constexpr std::uint8_t DARK_EDGE = 0x78;   // dark grey on grey
constexpr std::uint8_t SHADE = 0xB0;
constexpr std::uint8_t UPPER_HALF = 0xDF;
constexpr std::uint8_t LOWER_HALF = 0xDC;
constexpr std::uint8_t FULL_BLOCK = 0xDB;

constexpr std::string_view TITLE = "H A L B E R O N  U P L O A D  P R O C E D U R E";
constexpr std::string_view FOOTER = "Abort procedure, and exit back to bbs";

// A raised grey box: light top and left edges, dark bottom and right edges.
constexpr void raisedBox(ScreenImage& image, int left, int top, int right, int bottom) {
    fill(image, left, top, right, bottom, {' ', LIGHT_EDGE});
    for (int column = left; column <= right; ++column) {
        put(image, column, top, UPPER_HALF, LIGHT_EDGE);
        put(image, column, bottom, LOWER_HALF, DARK_EDGE);
    }
    // The sides are drawn after the top and bottom rows and overwrite their ends, so the corners
    // are full blocks.
    for (int row = top; row <= bottom; ++row) {
        put(image, left, row, FULL_BLOCK, LIGHT_EDGE);
        put(image, right, row, FULL_BLOCK, DARK_EDGE);
    }
}

constexpr ScreenImage buildFrameImage() {
    ScreenImage image{};
    fill(image, 1, 1, 80, 25, {SHADE, BACKGROUND_ATTRIBUTE});

    raisedBox(image, 11, 2, 70, 4);
    text(image, 17, 3, TITLE, LIGHT_EDGE);
    // The shadow falls two columns right and one row down: the box at columns 11 to 70, rows 2 to
    // 4, darkens columns 71 and 72 beside it and row 5 from column 13 to 72.
    fill(image, 71, 3, 72, 4, {SHADE, SHADOW_ATTRIBUTE});
    fill(image, 13, 5, 72, 5, {SHADE, SHADOW_ATTRIBUTE});

    raisedBox(image, 3, 7, 78, 19);
    singleLineBox(image, 5, 8, 76, 17, LIGHT_EDGE);
    text(image, 6, 18, FOOTER, LIGHT_EDGE);
    fill(image, 79, 8, 80, 19, {SHADE, SHADOW_ATTRIBUTE});
    fill(image, 5, 20, 80, 20, {SHADE, SHADOW_ATTRIBUTE});
    return image;
}

constexpr ScreenImage FRAME_IMAGE = buildFrameImage();

struct ConsoleFrame {
    ScreenImage savedScreen;
    int savedColumn;
    int savedRow;
};
ConsoleFrame frame;

}  // namespace

const console::ScreenImage& frameImage() noexcept { return FRAME_IMAGE; }

ProgressWindow openFrame() {
    console::Screen& screen = console::screen();
    console::attachTerminal(console::Terminal::Input::Ignored);
    // Read before anything is drawn, since setting the window and printing move the cursor.
    frame.savedColumn = screen.cursorColumn();
    frame.savedRow = screen.cursorRow();
    screen.saveScreen(1, 1, 80, 25, frame.savedScreen);
    screen.putScreen(1, 1, 80, 25, FRAME_IMAGE);
    console::mouse().reset();
    screen.setForeground(15);
    screen.setBackground(7);
    screen.setWindow(OUTPUT_WINDOW.left, OUTPUT_WINDOW.top, OUTPUT_WINDOW.right, OUTPUT_WINDOW.bottom);
    // The window has 8 rows, 9 to 16, so 25 line feeds are more than enough to bring the cursor to
    // its bottom row.
    for (int i = 0; i < 25; ++i) screen.print("\n\r");
    console::mouse().movePointer(0, 0);
    console::mouse().show();
    console::flush();
    return ProgressWindow(screen, console::terminal());
}

void closeFrame() {
    console::Screen& screen = console::screen();
    // The full window comes back first, so that the output window's bounds no longer apply when
    // the cursor is put back.
    screen.setWindow(1, 1, 80, 25);
    screen.putScreen(1, 1, 80, 25, frame.savedScreen);
    screen.moveTo(frame.savedColumn, frame.savedRow);
    console::detachTerminal();
}

void ProgressWindow::say(const char* format, ...) {
    // The pointer is off while text is printed and back on before the flush, so one flush draws
    // both.
    console::mouse().hide();
    std::va_list arguments;
    va_start(arguments, format);
    console::printArguments(screen_, format, arguments);
    va_end(arguments);
    console::mouse().show();
    flush();
}

void ProgressWindow::flush() {
    if (terminal_) terminal_->flush();
}

int ProgressWindow::toolConsole() const noexcept { return terminal_ ? terminal_->descriptor() : -1; }

void ProgressWindow::afterTool() {
    if (terminal_) terminal_->resumeAfterChild(screen_);
}

}  // namespace karven
