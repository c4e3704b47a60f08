#include "editor/settings_editor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "console/screen_image.h"

namespace karvset {

namespace {

using console::Cell;
using console::ScreenImage;
using karven::Int16Le;
using namespace console::image;

template <auto Field>
std::span<char> textOf(SettingsBlock& block) {
    return (block.*Field).bytes;
}

template <auto Field>
Int16Le& flagOf(SettingsBlock& block) {
    return block.*Field;
}

constexpr MenuItem textItem(std::string_view label, std::string_view field, std::span<char> (*text)(SettingsBlock&)) {
    return {label, field, MenuAction::EditText, text, nullptr};
}
constexpr MenuItem flagItem(std::string_view label, std::string_view field, Int16Le& (*flag)(SettingsBlock&)) {
    return {label, field, MenuAction::FlipFlag, nullptr, flag};
}

constexpr std::array<MenuItem, MENU_ITEM_COUNT> MENU_ITEMS{{
    textItem("Path to Phzip", "zipPath", textOf<&SettingsBlock::zipPath>),
    textItem("Path to PhUnZip", "unzipPath", textOf<&SettingsBlock::unzipPath>),
    textItem("Clean zip file list name", "cleanListName", textOf<&SettingsBlock::cleanListName>),
    textItem("Comment file name", "commentFileName", textOf<&SettingsBlock::commentFileName>),
    textItem("0k file name", "zeroFileName", textOf<&SettingsBlock::zeroFileName>),
    textItem("Zip add file name", "adFileName", textOf<&SettingsBlock::adFileName>),
    flagItem("Clean zips", "cleanZips", flagOf<&SettingsBlock::cleanZips>),
    flagItem("Add 0k file", "addZeroFile", flagOf<&SettingsBlock::addZeroFile>),
    flagItem("Add a ZipAdd", "addAdFile", flagOf<&SettingsBlock::addAdFile>),
    flagItem("Comment Zips", "commentZips", flagOf<&SettingsBlock::commentZips>),
    flagItem("Test ANSis", "testAnsi", flagOf<&SettingsBlock::testAnsi>),
    flagItem("Test for viruses", "testViruses", flagOf<&SettingsBlock::testViruses>),
    flagItem("Test zip file integrety", "testIntegrity", flagOf<&SettingsBlock::testIntegrity>),
    flagItem("Delete bad files", "deleteBad", flagOf<&SettingsBlock::deleteBad>),
    flagItem("Delete infected files", "deleteInfected", flagOf<&SettingsBlock::deleteInfected>),
    {"Accept changes and exit to dos", {}, MenuAction::SaveAndExit, nullptr, nullptr},
    {"Cancel changes", {}, MenuAction::CancelAndExit, nullptr, nullptr},
}};

constexpr std::uint8_t WHITE = 15;
constexpr std::uint8_t RED = 4;
constexpr std::uint8_t BLUE = 1;
constexpr std::uint8_t LIGHT_GREY = 7;

constexpr std::uint8_t BOX_ATTRIBUTE = 0x1F;    // white on blue
constexpr std::uint8_t FIELD_ATTRIBUTE = 0x7F;  // white on light grey
constexpr std::uint8_t BELOW_BOX_ATTRIBUTE = 0x0F;
constexpr int BOX_BOTTOM = 22;
constexpr std::string_view TITLE = " HALBERON UPLOAD PROCEDURE CONFIGURATION ";

constexpr void separator(ScreenImage& image, int row) {
    horizontalLine(image, 1, console::SCREEN_COLUMNS, row, TEE_RIGHT, TEE_LEFT, BOX_ATTRIBUTE);
}

constexpr void paddedLabel(ScreenImage& image, const MenuItem& item, int row) {
    fill(image, LABEL_COLUMN, row, LABEL_COLUMN + labelWidth(item) - 1, row, {' ', BOX_ATTRIBUTE});
    text(image, LABEL_COLUMN, row, item.label, BOX_ATTRIBUTE);
}

constexpr int valueWidth(const MenuItem& item) { return item.action == MenuAction::EditText ? TEXT_VALUE_WIDTH : 3; }

constexpr ScreenImage buildMenuImage() {
    ScreenImage image{};
    fill(image, 1, 1, console::SCREEN_COLUMNS, BOX_BOTTOM, {' ', BOX_ATTRIBUTE});
    fill(image, 1, BOX_BOTTOM + 1, console::SCREEN_COLUMNS, console::SCREEN_ROWS, {' ', BELOW_BOX_ATTRIBUTE});
    singleLineBox(image, 1, 1, console::SCREEN_COLUMNS, BOX_BOTTOM, BOX_ATTRIBUTE);
    for (std::size_t item : SEPARATOR_AFTER_ITEMS) separator(image, screenRow(item) + 1);
    text(image, (console::SCREEN_COLUMNS - static_cast<int>(TITLE.size())) / 2 + 1, 1, TITLE, BOX_ATTRIBUTE);

    for (std::size_t i = 0; i < MENU_ITEM_COUNT; ++i) {
        const MenuItem& item = MENU_ITEMS[i];
        const int row = screenRow(i);
        paddedLabel(image, item, row);
        if (item.action == MenuAction::EditText || item.action == MenuAction::FlipFlag) {
            fill(image, VALUE_COLUMN, row, VALUE_COLUMN + valueWidth(item) - 1, row, {' ', FIELD_ATTRIBUTE});
        }
    }
    return image;
}

constexpr ScreenImage MENU_IMAGE = buildMenuImage();

void setColours(console::Screen& screen, int foreground, int background) {
    screen.setForeground(foreground);
    screen.setBackground(background);
}

void printPadded(console::Screen& screen, std::string_view label, int width) {
    screen.print(label);
    for (int i = static_cast<int>(label.size()); i < width; ++i) screen.putCharacter(' ');
}

void drawLabels(std::size_t selected, console::Screen& screen) {
    for (std::size_t i = 0; i < MENU_ITEM_COUNT; ++i) {
        screen.moveTo(LABEL_COLUMN, screenRow(i));
        setColours(screen, WHITE, i == selected ? RED : BLUE);
        printPadded(screen, MENU_ITEMS[i].label, labelWidth(MENU_ITEMS[i]));
    }
}

// A value longer than its field is shown cut, so it never runs over the box.
std::string_view fieldText(std::span<char> bytes) {
    const std::size_t length = strnlen(bytes.data(), bytes.size());
    return {bytes.data(), std::min<std::size_t>(length, TEXT_VALUE_WIDTH)};
}

void actOn(const MenuItem& item, std::size_t index, SettingsBlock& block, const ConsoleDevices& devices) {
    if (item.action == MenuAction::EditText) {
        editLine(item.text(block), VALUE_COLUMN, TEXT_VALUE_WIDTH, screenRow(index), devices);
    } else if (item.action == MenuAction::FlipFlag) {
        Int16Le& flag = item.flag(block);
        flag.set(flag.value() == 0 ? 1 : 0);
    }
}

}  // namespace

const std::array<MenuItem, MENU_ITEM_COUNT>& menuItems() noexcept { return MENU_ITEMS; }

const ScreenImage& menuImage() noexcept { return MENU_IMAGE; }

// The processor takes every value but 0 as YES, so that is what is shown.
std::string_view flagText(Int16Le flag) noexcept { return flag.isYes() ? "YES" : "NO "; }

void drawValues(const SettingsBlock& block, console::Screen& screen) {
    setColours(screen, WHITE, LIGHT_GREY);
    // The accessors hand out writable views: draw from a copy.
    SettingsBlock values = block;
    for (std::size_t i = 0; i < MENU_ITEM_COUNT; ++i) {
        const MenuItem& item = MENU_ITEMS[i];
        if (item.action != MenuAction::EditText && item.action != MenuAction::FlipFlag) continue;
        screen.moveTo(VALUE_COLUMN, screenRow(i));
        screen.print(item.text ? fieldText(item.text(values)) : flagText(item.flag(values)));
    }
}

MenuAction runMenu(SettingsBlock& block, const ConsoleDevices& devices) {
    devices.screen.putScreen(1, 1, console::SCREEN_COLUMNS, console::SCREEN_ROWS, MENU_IMAGE);
    std::size_t selected = 0;
    for (;;) {
        drawLabels(selected, devices.screen);
        drawValues(block, devices.screen);
        const console::KeyCode key = devices.keys.readKey();
        if (key == console::KEY_UP && selected > 0) {
            --selected;
        } else if (key == console::KEY_DOWN && selected < MENU_ITEM_COUNT - 1) {
            ++selected;
        } else if (key == console::KEY_ENTER) {
            const MenuItem& item = MENU_ITEMS[selected];
            if (item.action == MenuAction::SaveAndExit || item.action == MenuAction::CancelAndExit) return item.action;
            actOn(item, selected, block, devices);
        }
    }
}

namespace {

constexpr long BLOCK_END = karven::SETTINGS_OFFSET + static_cast<long>(karven::SETTINGS_SIZE);

// Update mode: an existing file only, never created, never truncated.
std::FILE* openForUpdate(const char* fileName) { return std::fopen(fileName, "rb+"); }

BlockFileStatus closeAfter(std::FILE* file, BlockFileStatus status) {
    if (std::fclose(file) != 0 && status == BlockFileStatus::Done) return BlockFileStatus::ReadOrWriteFailed;
    return status;
}

bool reachesPastBlock(std::FILE* file) {
    struct stat info {};
    return ::fstat(fileno(file), &info) == 0 && info.st_size >= BLOCK_END;
}

// Leaves the file at the block's offset, ready to read or write the block.
bool holdsBlockTag(std::FILE* file) {
    std::array<char, BLOCK_TAG.size()> found{};
    if (std::fseek(file, karven::SETTINGS_OFFSET, SEEK_SET) != 0) return false;
    const bool tagged = std::fread(found.data(), 1, found.size(), file) == found.size() &&
                        std::string_view(found.data(), found.size()) == BLOCK_TAG;
    return std::fseek(file, karven::SETTINGS_OFFSET, SEEK_SET) == 0 && tagged;
}

}  // namespace

BlockFileStatus loadBlock(const char* fileName, SettingsBlock& block) {
    std::FILE* file = openForUpdate(fileName);
    if (!file) return BlockFileStatus::CannotOpen;
    if (!holdsBlockTag(file)) return closeAfter(file, BlockFileStatus::NoBlock);
    unsigned char bytes[karven::SETTINGS_SIZE];
    const std::size_t count = std::fread(bytes, 1, sizeof bytes, file);
    std::memcpy(&block, bytes, count);
    return closeAfter(file, std::ferror(file) ? BlockFileStatus::ReadOrWriteFailed : BlockFileStatus::Done);
}

BlockFileStatus saveBlock(const char* fileName, const SettingsBlock& block) {
    std::FILE* file = openForUpdate(fileName);
    if (!file) return BlockFileStatus::CannotOpen;
    if (!holdsBlockTag(file)) return closeAfter(file, BlockFileStatus::NoBlock);
    if (!reachesPastBlock(file)) return closeAfter(file, BlockFileStatus::TooShort);
    const bool written = std::fwrite(&block, 1, sizeof block, file) == sizeof block;
    return closeAfter(file, written ? BlockFileStatus::Done : BlockFileStatus::ReadOrWriteFailed);
}

}  // namespace karvset
