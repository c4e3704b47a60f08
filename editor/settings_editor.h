#pragma once
// KARVSET's menu over the processor's settings block, and the block's
// reading and writing in place inside KARVEN.EXE.
#include <array>
#include <span>
#include <string_view>

#include "console/screen.h"
#include "editor/line_field.h"
#include "processor/settings_block.h"

namespace karvset {

using karven::SettingsBlock;

enum class MenuAction { EditText, FlipFlag, SaveAndExit, CancelAndExit };

struct MenuItem {
    std::string_view label;
    std::string_view field;  // the block's field, as scripts name it; empty for the exits
    MenuAction action;
    std::span<char> (*text)(SettingsBlock&);   // EditText rows
    karven::Int16Le& (*flag)(SettingsBlock&);  // FlipFlag rows
};

inline constexpr std::size_t MENU_ITEM_COUNT = 17;
inline constexpr int VALUE_COLUMN = 28;
inline constexpr int TEXT_VALUE_WIDTH = 51;
inline constexpr int LABEL_COLUMN = 3;

const std::array<MenuItem, MENU_ITEM_COUNT>& menuItems() noexcept;

// The menu box's separator lines, each below the item it follows.
inline constexpr std::array<std::size_t, 3> SEPARATOR_AFTER_ITEMS = {5, 12, 14};

// Row 2 down, skipping the separator lines of the menu box.
constexpr int screenRow(std::size_t index) noexcept {
    int row = static_cast<int>(index) + 2;
    for (std::size_t separatorAfter : SEPARATOR_AFTER_ITEMS) {
        if (separatorAfter < index) ++row;
    }
    return row;
}

// Labels of value rows are padded to the value column, the actions' wider.
constexpr int labelWidth(const MenuItem& item) noexcept {
    return item.action == MenuAction::SaveAndExit || item.action == MenuAction::CancelAndExit ? 49 : 25;
}

std::string_view flagText(karven::Int16Le flag) noexcept;

// The whole screen as the menu starts: box, title, labels, value fields.
const console::ScreenImage& menuImage() noexcept;

void drawValues(const SettingsBlock& block, console::Screen& screen);

// Draws the menu and takes keys until the operator picks one of the two
// exits, which it returns; the screen is left as it is.
MenuAction runMenu(SettingsBlock& block, const ConsoleDevices& devices);

// The block's bytes inside an executable, at SETTINGS_OFFSET. The file is
// only ever opened for update, never created or truncated, and only a file
// whose bytes there start with the block's tag is read or written (NoBlock
// otherwise): any other file named by mistake is left alone.
inline constexpr std::string_view BLOCK_TAG = karven::DEFAULT_SETTINGS.tag.text();
enum class BlockFileStatus { Done, CannotOpen, NoBlock, TooShort, ReadOrWriteFailed };

// A file that ends early fills what it holds; the rest keeps its values.
BlockFileStatus loadBlock(const char* fileName, SettingsBlock& block);
// Writes the 608 bytes in place; a file that does not reach past the block
// is left alone (TooShort) rather than made longer.
BlockFileStatus saveBlock(const char* fileName, const SettingsBlock& block);

}  // namespace karvset
