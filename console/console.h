#pragma once
// The one console both programs draw on: the in-memory screen, mirrored on
// the controlling terminal while one is attached.
#include <cstdarg>

#include "console/mouse.h"
#include "console/screen.h"
#include "console/speaker.h"
#include "console/terminal.h"

namespace console {

Screen& screen() noexcept;

// Takes over the controlling terminal, if the process has one, and returns
// whether it did. Without one everything still works; nothing is drawn.
bool attachTerminal(Terminal::Input input);
// From now on attachTerminal takes nothing: the process stays off every
// terminal, even one it has.
void refuseTerminal() noexcept;
// Gives the terminal back: its mode, the host's screen and cursor.
void detachTerminal();
Terminal* terminal() noexcept;

// Draws what changed on the terminal, if one is attached.
void flush();

// Formatted text into the current window of screen, as the DOS console prints it.
[[gnu::format(printf, 2, 0)]] void printArguments(Screen& screen, const char* format, std::va_list arguments);

Speaker& speaker();
MouseDriver& mouse() noexcept;

}  // namespace console
