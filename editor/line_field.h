#pragma once
// A one-line text field edited in place on the text screen: keys until
// Enter, Up or Down, short beeps for keys the field does not take.
#include <span>

#include "console/keys.h"
#include "console/screen.h"
#include "console/speaker.h"

namespace karvset {

// What the editor draws on, reads keys from and beeps with: the real
// console in the program, a plain screen and scripted keys in tests.
struct ConsoleDevices {
    console::Screen& screen;
    console::KeySource& keys;
    console::Speaker& speaker;
};

inline constexpr int FULL_FIELD_TONE = 1000;
inline constexpr int REFUSED_KEY_TONE = 800;
inline constexpr int TONE_MILLISECONDS = 50;

enum class LineEnd { EnterOrDown = 1, Up = 2 };

// Edits the zero-terminated text in buffer on the field of `width` cells
// from startColumn on the given screen row. A width the buffer cannot hold
// with its terminator shrinks to fit. A text longer than the field shows its
// first `width` characters and is kept whole unless a key changes it.
LineEnd editLine(std::span<char> buffer, int startColumn, int width, int row, const ConsoleDevices& devices);

}  // namespace karvset
