#pragma once
// The processor's full-screen frame and its output window for progress text.
#include "console/screen.h"
#include "console/terminal.h"

namespace karven {

inline constexpr console::Window OUTPUT_WINDOW{6, 9, 75, 16};

const console::ScreenImage& frameImage() noexcept;

// Where a run's steps report: the frame's output window on the console, or,
// in tests, any screen with no terminal behind it.
class ProgressWindow {
public:
    explicit ProgressWindow(console::Screen& screen, console::Terminal* terminal = nullptr) noexcept
        : screen_(screen), terminal_(terminal) {}

    // Progress text at the cursor of the current window, mouse cursor hidden.
    [[gnu::format(printf, 2, 3)]] void say(const char* format, ...);
    console::Screen& screen() noexcept { return screen_; }
    // Draws what changed, when a terminal shows the screen.
    void flush();
    // Where an outside program's own output shows: the terminal, or -1 for none.
    int toolConsole() const noexcept;
    // Takes the terminal back after a program that drew on it.
    void afterTool();

private:
    console::Screen& screen_;
    console::Terminal* terminal_;
};

// Saves the host's screen and cursor, draws the frame, opens the output window.
ProgressWindow openFrame();
// Puts the saved screen and cursor back over the whole screen.
void closeFrame();

}  // namespace karven
