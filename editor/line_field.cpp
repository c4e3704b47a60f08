#include "editor/line_field.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace karvset {

namespace {

// The field reads keys by character and by scan code, as the BIOS gives them.
constexpr std::uint8_t ENTER = console::keyCharacter(console::KEY_ENTER);
constexpr std::uint8_t BACKSPACE = console::keyCharacter(console::KEY_BACKSPACE);
constexpr std::uint8_t SPACE = ' ';
constexpr std::uint8_t SCAN_UP = console::scanCode(console::KEY_UP);
constexpr std::uint8_t SCAN_DOWN = console::scanCode(console::KEY_DOWN);
constexpr std::uint8_t SCAN_LEFT = console::scanCode(console::KEY_LEFT);
constexpr std::uint8_t SCAN_RIGHT = console::scanCode(console::KEY_RIGHT);

constexpr std::uint8_t WHITE = 15;
constexpr std::uint8_t BLUE = 1;
constexpr std::uint8_t LIGHT_GREY = 7;

struct Field {
    std::span<char> buffer;
    int startColumn;
    int width;
    int row;
};

std::string_view shownText(const Field& field) {
    const auto end = std::find(field.buffer.begin(), field.buffer.end(), '\0');
    const auto length = std::min<std::ptrdiff_t>(end - field.buffer.begin(), std::max(field.width, 0));
    return {field.buffer.data(), static_cast<std::size_t>(length)};
}

// Blanks over the whole field, then the text from its start.
void paint(const Field& field, console::Screen& screen, int foreground, int background) {
    screen.setForeground(foreground);
    screen.setBackground(background);
    screen.moveTo(field.startColumn, field.row);
    for (int i = 0; i < field.width; ++i) screen.putCharacter(' ');
    screen.moveTo(field.startColumn, field.row);
    screen.print(shownText(field));
}

// The arrows left and right stand for Backspace and a typed space.
std::uint8_t characterOf(console::KeyCode key) {
    switch (console::scanCode(key)) {
    case SCAN_LEFT:
        return BACKSPACE;
    case SCAN_RIGHT:
        return SPACE;
    default:
        return console::keyCharacter(key);
    }
}

bool isStorable(std::uint8_t character) {
    const auto signedCharacter = static_cast<std::int8_t>(character);
    return signedCharacter > 31 && signedCharacter < 127;
}

}  // namespace

LineEnd editLine(std::span<char> buffer, int startColumn, int width, int row, const ConsoleDevices& devices) {
    console::Screen& screen = devices.screen;
    const Field field{buffer, startColumn, std::min(width, static_cast<int>(buffer.size()) - 1), row};
    paint(field, screen, WHITE, BLUE);
    int cursorIndex = static_cast<int>(shownText(field).size());
    screen.moveTo(startColumn + cursorIndex, row);

    bool changed = false;
    std::uint8_t character = 0;
    std::uint8_t scan = 0;
    do {
        const console::KeyCode key = devices.keys.readKey();
        scan = console::scanCode(key);
        character = characterOf(key);
        const bool endsOrErases = character == BACKSPACE || character == ENTER;
        if (!endsOrErases && cursorIndex + 1 > field.width) {
            console::beep(devices.speaker, FULL_FIELD_TONE, TONE_MILLISECONDS);
        }
        if (isStorable(character) && cursorIndex + 1 <= field.width) {
            buffer[static_cast<std::size_t>(cursorIndex)] = static_cast<char>(character);
            screen.moveTo(startColumn + cursorIndex, row);
            screen.putCharacter(character);
            ++cursorIndex;
            changed = true;
        } else if (!endsOrErases && scan != SCAN_DOWN && scan != SCAN_UP && cursorIndex + 1 < field.width) {
            console::beep(devices.speaker, REFUSED_KEY_TONE, TONE_MILLISECONDS);
        }
        if (character == BACKSPACE && cursorIndex > 0) {
            screen.moveTo(startColumn + cursorIndex - 1, row);
            screen.putCharacter(' ');
            screen.moveTo(startColumn + cursorIndex - 1, row);
            --cursorIndex;
            changed = true;
        }
    } while (character != ENTER && scan != SCAN_DOWN && scan != SCAN_UP);

    // An unchanged text stays as it was, even one longer than the field.
    if (changed) buffer[static_cast<std::size_t>(cursorIndex)] = '\0';
    paint(field, screen, WHITE, LIGHT_GREY);
    return character == ENTER || scan == SCAN_DOWN ? LineEnd::EnterOrDown : LineEnd::Up;
}

}  // namespace karvset
