#pragma once
// Building constant 4000-byte screen images at compile time.
#include <string_view>

#include "console/screen.h"

namespace console::image {

// CP437 single-line box characters.
inline constexpr std::uint8_t HORIZONTAL = 0xC4;
inline constexpr std::uint8_t VERTICAL = 0xB3;
inline constexpr std::uint8_t TOP_LEFT = 0xDA;
inline constexpr std::uint8_t TOP_RIGHT = 0xBF;
inline constexpr std::uint8_t BOTTOM_LEFT = 0xC0;
inline constexpr std::uint8_t BOTTOM_RIGHT = 0xD9;
inline constexpr std::uint8_t TEE_RIGHT = 0xC3;  // |-
inline constexpr std::uint8_t TEE_LEFT = 0xB4;   // -|

// Columns and rows are 1-based, as on the screen.
constexpr void put(ScreenImage& image, int column, int row, std::uint8_t character, std::uint8_t attribute) {
    image[static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + column - 1)] = {character, attribute};
}

constexpr void fill(ScreenImage& image, int left, int top, int right, int bottom, Cell cell) {
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column) put(image, column, row, cell.character, cell.attribute);
}

constexpr void text(ScreenImage& image, int column, int row, std::string_view s, std::uint8_t attribute) {
    for (char c : s) put(image, column++, row, static_cast<std::uint8_t>(c), attribute);
}

// A horizontal line from left to right, ended by the given characters.
constexpr void horizontalLine(ScreenImage& image, int left, int right, int row, std::uint8_t leftEnd,
                              std::uint8_t rightEnd, std::uint8_t attribute) {
    fill(image, left + 1, row, right - 1, row, {HORIZONTAL, attribute});
    put(image, left, row, leftEnd, attribute);
    put(image, right, row, rightEnd, attribute);
}

// The outline of a single-line box; its inside is left as it is.
constexpr void singleLineBox(ScreenImage& image, int left, int top, int right, int bottom, std::uint8_t attribute) {
    fill(image, left, top + 1, left, bottom - 1, {VERTICAL, attribute});
    fill(image, right, top + 1, right, bottom - 1, {VERTICAL, attribute});
    horizontalLine(image, left, right, top, TOP_LEFT, TOP_RIGHT, attribute);
    horizontalLine(image, left, right, bottom, BOTTOM_LEFT, BOTTOM_RIGHT, attribute);
}

}  // namespace console::image
