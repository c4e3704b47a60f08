#include "console/screen.h"

#include <algorithm>

namespace console {

namespace {

bool fitsScreen(int left, int top, int right, int bottom) noexcept {
    return left >= 1 && top >= 1 && right <= SCREEN_COLUMNS && bottom <= SCREEN_ROWS && left <= right && top <= bottom;
}

std::size_t rectangleCells(int left, int top, int right, int bottom) noexcept {
    return static_cast<std::size_t>(right - left + 1) * static_cast<std::size_t>(bottom - top + 1);
}

}  // namespace

Screen::Screen() noexcept { cells_.fill(BLANK_CELL); }

void Screen::setWindow(int left, int top, int right, int bottom) noexcept {
    if (!fitsScreen(left, top, right, bottom)) return;
    window_ = {left, top, right, bottom};
    column_ = left;
    row_ = top;
}

void Screen::print(std::string_view text) noexcept {
    for (char c : text) putCharacter(static_cast<std::uint8_t>(c));
}

void Screen::putCharacter(std::uint8_t character) noexcept {
    switch (character) {
    case '\n':
        lineFeed();
        return;
    case '\r':
        column_ = window_.left;
        return;
    default:
        cells_[index(column_, row_)] = {character, attribute_};
        if (++column_ > window_.right) {
            column_ = window_.left;
            lineFeed();
        }
    }
}

void Screen::lineFeed() noexcept {
    if (row_ < window_.bottom) {
        ++row_;
    } else {
        scrollWindowUp();
    }
}

void Screen::scrollWindowUp() noexcept {
    for (int row = window_.top; row < window_.bottom; ++row) {
        std::copy_n(&cells_[index(window_.left, row + 1)], window_.right - window_.left + 1,
                    &cells_[index(window_.left, row)]);
    }
    blankRow(window_.bottom, window_.left);
}

void Screen::blankRow(int row, int fromColumn) noexcept {
    std::fill(&cells_[index(fromColumn, row)], &cells_[index(window_.right, row)] + 1, Cell{' ', attribute_});
}

void Screen::clearWindow() noexcept {
    for (int row = window_.top; row <= window_.bottom; ++row) blankRow(row, window_.left);
    column_ = window_.left;
    row_ = window_.top;
}

void Screen::clearToEndOfLine() noexcept { blankRow(row_, column_); }

void Screen::setForeground(int colour) noexcept {
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x8F));
}

void Screen::setBackground(int colour) noexcept {
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((colour * 16) & 0x7F));
}

void Screen::intensityOn() noexcept { attribute_ = static_cast<std::uint8_t>(attribute_ | 0x08); }

void Screen::intensityOff() noexcept { attribute_ = static_cast<std::uint8_t>(attribute_ & 0xF7); }

void Screen::saveScreen(int left, int top, int right, int bottom, std::span<Cell> out) const noexcept {
    if (!fitsScreen(left, top, right, bottom) || out.size() < rectangleCells(left, top, right, bottom)) return;
    auto next = out.begin();
    for (int row = top; row <= bottom; ++row) {
        next = std::copy_n(&cells_[index(left, row)], right - left + 1, next);
    }
}

void Screen::putScreen(int left, int top, int right, int bottom, std::span<const Cell> cells) noexcept {
    if (!fitsScreen(left, top, right, bottom) || cells.size() < rectangleCells(left, top, right, bottom)) return;
    auto next = cells.begin();
    for (int row = top; row <= bottom; ++row) {
        std::copy_n(next, right - left + 1, &cells_[index(left, row)]);
        next += right - left + 1;
    }
}

}  // namespace console
