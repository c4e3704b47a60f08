#pragma once
// The processor's full-screen frame and its output window for progress text.
#include "console/screen.h"

namespace karven {

inline constexpr console::Window OUTPUT_WINDOW{6, 9, 75, 16};

const console::ScreenImage& frameImage() noexcept;

// Saves the host's screen and cursor, draws the frame, opens the output window.
void openFrame();
// Puts the saved screen and cursor back over the whole screen.
void closeFrame();

// Progress text at the cursor of the current window, mouse cursor hidden.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

}  // namespace karven
