#include "editor/settings_editor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fake_devices.h"

namespace karvset {
namespace {

using console::KEY_BACKSPACE;
using console::KEY_DOWN;
using console::KEY_ENTER;
using console::KEY_UP;
using karven::DEFAULT_SETTINGS;
using karven::SETTINGS_OFFSET;
using karven::SETTINGS_SIZE;
using testing::FakeConsole;
using testing::rowText;

constexpr int SELECTED_LABEL = 0x4F;
constexpr int LABEL = 0x1F;
constexpr int VALUE = 0x7F;

// ---- the menu table --------------------------------------------------------

struct Row {
    std::string_view label;
    int screenRow;
    MenuAction action;
    std::ptrdiff_t field;  // offset in the block, -1 for the actions
};

const Row ROWS[] = {
    {"Path to Phzip", 2, MenuAction::EditText, 30},
    {"Path to PhUnZip", 3, MenuAction::EditText, 150},
    {"Clean zip file list name", 4, MenuAction::EditText, 270},
    {"Comment file name", 5, MenuAction::EditText, 352},
    {"0k file name", 6, MenuAction::EditText, 440},
    {"Zip add file name", 7, MenuAction::EditText, 522},
    {"Clean zips", 9, MenuAction::FlipFlag, 434},
    {"Add 0k file", 10, MenuAction::FlipFlag, 438},
    {"Add a ZipAdd", 11, MenuAction::FlipFlag, 520},
    {"Comment Zips", 12, MenuAction::FlipFlag, 432},
    {"Test ANSis", 13, MenuAction::FlipFlag, 602},
    {"Test for viruses", 14, MenuAction::FlipFlag, 606},
    {"Test zip file integrety", 15, MenuAction::FlipFlag, 436},
    {"Delete bad files", 17, MenuAction::FlipFlag, 350},
    {"Delete infected files", 18, MenuAction::FlipFlag, 604},
    {"Accept changes and exit to dos", 20, MenuAction::SaveAndExit, -1},
    {"Cancel changes", 21, MenuAction::CancelAndExit, -1},
};

std::ptrdiff_t offsetIn(const SettingsBlock& block, const void* field) {
    return static_cast<const char*>(field) - reinterpret_cast<const char*>(&block);
}

TEST(MenuTable, RowsLabelsAndFieldsAreTheSettingsOfTheBlock) {
    ASSERT_EQ(menuItems().size(), std::size(ROWS));
    SettingsBlock block = DEFAULT_SETTINGS;
    for (std::size_t i = 0; i < std::size(ROWS); ++i) {
        SCOPED_TRACE(ROWS[i].label);
        const MenuItem& item = menuItems()[i];
        EXPECT_EQ(item.label, ROWS[i].label);
        EXPECT_EQ(screenRow(i), ROWS[i].screenRow);
        EXPECT_EQ(item.action, ROWS[i].action);
        EXPECT_EQ(labelWidth(item), ROWS[i].field < 0 ? 49 : 25);
        if (item.action == MenuAction::EditText) {
            const std::span<char> text = item.text(block);
            EXPECT_EQ(offsetIn(block, text.data()), ROWS[i].field);
            EXPECT_GE(text.size(), static_cast<std::size_t>(TEXT_VALUE_WIDTH) + 1);
        } else if (item.action == MenuAction::FlipFlag) {
            EXPECT_EQ(offsetIn(block, &item.flag(block)), ROWS[i].field);
        }
    }
}

TEST(MenuTable, FlagTextsAreThreeCharacters) {
    karven::Int16Le flag{};
    const std::pair<std::int16_t, std::string_view> cases[] = {
        {0, "NO "}, {1, "YES"}, {2, "YES"}, {-1, "YES"}, {256, "YES"}};
    for (const auto& [value, text] : cases) {
        flag.set(value);
        EXPECT_EQ(flagText(flag), text) << value;
    }
}

// ---- the menu image --------------------------------------------------------

console::Screen screenOf(const console::ScreenImage& image) {
    console::Screen screen;
    screen.putScreen(1, 1, 80, 25, image);
    return screen;
}

TEST(MenuImage, BoxTitleAndSeparatorsInWhiteOnBlue) {
    const console::Screen image = screenOf(menuImage());
    const std::string line(78, '\xC4');
    const std::string top = std::string("\xDA") + line.substr(0, 18) + " HALBERON UPLOAD PROCEDURE CONFIGURATION " +
                            line.substr(0, 19) + "\xBF";
    EXPECT_EQ(rowText(image, 1), top);
    EXPECT_EQ(rowText(image, 22), "\xC0" + line + "\xD9");
    for (int row : {8, 16, 19}) EXPECT_EQ(rowText(image, row), "\xC3" + line + "\xB4") << "row " << row;
    for (int row = 2; row <= 21; ++row) {
        if (row == 8 || row == 16 || row == 19) continue;
        EXPECT_EQ(image.cellAt(1, row).character, 0xB3) << "row " << row;
        EXPECT_EQ(image.cellAt(80, row).character, 0xB3) << "row " << row;
        EXPECT_EQ(image.cellAt(2, row).character, ' ');
        EXPECT_EQ(image.cellAt(79, row).character, ' ');
    }
    for (int row = 1; row <= 22; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const bool inField = column >= 28 && column <= ((row >= 2 && row <= 7) ? 78 : 30) &&
                                 ((row >= 2 && row <= 7) || (row >= 9 && row <= 15) || row == 17 || row == 18);
            ASSERT_EQ(image.cellAt(column, row).attribute, inField ? VALUE : LABEL) << column << "," << row;
        }
    }
    for (int row = 23; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) ASSERT_EQ(image.cellAt(column, row), (console::Cell{' ', 0x0F}));
    }
}

TEST(MenuImage, CarriesPaddedLabelsAndBlankValueFields) {
    const console::Screen image = screenOf(menuImage());
    for (std::size_t i = 0; i < std::size(ROWS); ++i) {
        const int width = ROWS[i].field < 0 ? 49 : 25;
        const std::string padded = std::string(ROWS[i].label) + std::string(width - ROWS[i].label.size(), ' ');
        EXPECT_EQ(rowText(image, ROWS[i].screenRow, 3, 2 + width), padded);
        EXPECT_EQ(rowText(image, ROWS[i].screenRow, 2 + width + 1, 79), std::string(77 - width, ' '));
    }
}

// ---- the menu loop ---------------------------------------------------------

struct Menu {
    FakeConsole console;
    SettingsBlock block = DEFAULT_SETTINGS;
    std::vector<int> highlighted;  // screen row of the highlighted label at each key

    Menu() {
        console.keys.onRead = [this](const console::Screen& screen) { highlighted.push_back(highlightedRow(screen)); };
    }
    MenuAction run() { return runMenu(block, console.devices()); }

    static int highlightedRow(const console::Screen& screen) {
        int found = 0;
        for (int row = 2; row <= 21; ++row) {
            if (screen.cellAt(3, row).attribute == SELECTED_LABEL) {
                EXPECT_EQ(found, 0) << "two rows highlighted";
                found = row;
            }
        }
        return found;
    }
    void cancelFrom(int index) {
        console.keys.repeat(KEY_DOWN, 16 - index);
        console.keys.type({KEY_ENTER});
    }
};

TEST(MenuLoop, FirstDrawIsTheImageWithValuesAndTheFirstRowSelected) {
    Menu menu;
    menu.block.deleteBad.set(2);
    std::vector<console::ScreenImage> drawn;
    menu.console.keys.onRead = [&](const console::Screen& screen) { drawn.push_back(screen.cells()); };
    menu.console.keys.repeat(KEY_UP, 1);
    menu.cancelFrom(0);
    menu.run();

    console::Screen expected = screenOf(menuImage());
    for (int column = 3; column <= 27; ++column) {
        const console::Cell cell = expected.cellAt(column, 2);
        expected.moveTo(column, 2);
        expected.setAttribute(SELECTED_LABEL);
        expected.putCharacter(cell.character);
    }
    expected.setAttribute(VALUE);
    const std::pair<int, std::string_view> values[] = {{2, "E:\\ZIP\\PKZIP"},
                                                       {3, "E:\\ZIP\\PKUNZIP.EXE"},
                                                       {4, "LIST.DEL"},
                                                       {5, "COMMENT.TXT"},
                                                       {6, "VoQ"},
                                                       {7, "VOQ.ADD"},
                                                       {9, "YES"},
                                                       {10, "YES"},
                                                       {11, "YES"},
                                                       {12, "YES"},
                                                       {13, "YES"},
                                                       {14, "YES"},
                                                       {15, "YES"},
                                                       {17, "YES"},
                                                       {18, "YES"}};
    for (const auto& [row, text] : values) {
        expected.moveTo(28, row);
        expected.print(text);
    }
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const auto i = static_cast<std::size_t>((row - 1) * 80 + column - 1);
            // Up on the first row changes nothing.
            ASSERT_EQ(drawn[0][i], expected.cells()[i]) << "column " << column << ", row " << row;
            ASSERT_EQ(drawn[1][i], expected.cells()[i]) << "column " << column << ", row " << row;
        }
    }
}

TEST(MenuLoop, UpAndDownStopAtTheEnds) {
    Menu menu;
    menu.console.keys.type({KEY_UP, KEY_DOWN, KEY_DOWN});
    menu.console.keys.repeat(KEY_DOWN, 20);
    menu.console.keys.type({KEY_UP, KEY_DOWN, KEY_ENTER});
    EXPECT_EQ(menu.run(), MenuAction::CancelAndExit);
    std::vector<int> expected = {2, 2, 3, 4};
    for (int index = 3; index <= 16; ++index) expected.push_back(screenRow(static_cast<std::size_t>(index)));
    expected.resize(3 + 1 + 20, 21);
    expected.insert(expected.end(), {20, 21});
    EXPECT_EQ(menu.highlighted, expected);
}

TEST(MenuLoop, OnlyTheExactKeyCodesCount) {
    Menu menu;
    // Keypad 8 and 2, a bare scan code, Enter's character alone, Ctrl+Enter.
    const console::KeyCode lookAlikes[] = {0x4838, 0x5032, 0x4801, 0x000D, 0x1C0A, 0x1C00, 0x0D0D, 0x5000 | 'P'};
    menu.console.keys.type({KEY_DOWN});
    for (console::KeyCode key : lookAlikes) menu.console.keys.type({key});
    menu.cancelFrom(1);
    menu.run();
    EXPECT_EQ(std::vector<int>(menu.highlighted.begin() + 1, menu.highlighted.begin() + 2 + std::size(lookAlikes)),
              std::vector<int>(1 + std::size(lookAlikes), 3));
    EXPECT_EQ(std::memcmp(&menu.block, &DEFAULT_SETTINGS, SETTINGS_SIZE), 0);
}

TEST(MenuLoop, EnterOnTheLastTwoRowsEndsTheLoop) {
    for (const auto& [index, action] :
         {std::pair{15, MenuAction::SaveAndExit}, std::pair{16, MenuAction::CancelAndExit}}) {
        Menu menu;
        menu.console.keys.repeat(KEY_DOWN, index);
        menu.console.keys.type({KEY_ENTER});
        EXPECT_EQ(menu.run(), action);
        EXPECT_TRUE(menu.console.keys.allRead());
    }
}

TEST(MenuLoop, EnterFlipsEachFlagAndNothingElse) {
    for (int index = 6; index <= 14; ++index) {
        SCOPED_TRACE(ROWS[index].label);
        Menu menu;
        menu.console.keys.repeat(KEY_DOWN, index);
        menu.console.keys.type({KEY_ENTER});
        menu.cancelFrom(index);
        menu.run();
        SettingsBlock expected = DEFAULT_SETTINGS;
        karven::Int16Le& flag = menuItems()[static_cast<std::size_t>(index)].flag(expected);
        flag.set(flag.value() == 0 ? 1 : 0);
        EXPECT_EQ(std::memcmp(&menu.block, &expected, SETTINGS_SIZE), 0);
        EXPECT_EQ(rowText(menu.console.screen, ROWS[index].screenRow, 28, 30), flag.value() ? "YES" : "NO ");
    }
}

TEST(MenuLoop, FlippingTwiceGivesBackTheValueAndTwoBecomesZero) {
    Menu menu;
    menu.block.deleteBad.set(2);
    std::vector<std::string> shown;
    menu.console.keys.onRead = [&](const console::Screen& screen) { shown.push_back(rowText(screen, 17, 28, 30)); };
    menu.console.keys.repeat(KEY_DOWN, 13);
    menu.console.keys.type({KEY_ENTER, KEY_ENTER, KEY_ENTER});
    menu.cancelFrom(13);
    menu.run();
    EXPECT_EQ(shown[13], "YES");
    EXPECT_EQ(shown[14], "NO ");
    EXPECT_EQ(shown[15], "YES");
    EXPECT_EQ(shown[16], "NO ");
    EXPECT_EQ(menu.block.deleteBad.value(), 0);
    EXPECT_EQ(menu.block.deleteBad.bytes[1], 0);
}

TEST(MenuLoop, EnterOnATextRowEditsItInPlaceAndKeepsTheSelection) {
    Menu menu;
    int fieldAttribute = 0;
    menu.console.keys.onRead = [&](const console::Screen& screen) {
        menu.highlighted.push_back(Menu::highlightedRow(screen));
        fieldAttribute = screen.cellAt(78, 3).attribute;
    };
    menu.console.keys.type({KEY_DOWN, KEY_ENTER});
    menu.console.keys.repeat(KEY_BACKSPACE, 4);
    menu.console.keys.type("/x");
    menu.console.keys.type({KEY_DOWN});  // ends editing, and is not a menu key
    menu.cancelFrom(1);
    menu.run();
    EXPECT_EQ(menu.block.unzipPath.text(), "E:\\ZIP\\PKUNZIP/x");
    EXPECT_EQ(menu.highlighted[1], 3);
    EXPECT_EQ(menu.highlighted[1 + 1 + 4 + 2], 3);  // first key after editing: still row 3
    EXPECT_EQ(rowText(menu.console.screen, 3, 28, 46), "E:\\ZIP\\PKUNZIP/x   ");
    EXPECT_EQ(fieldAttribute, VALUE);
    EXPECT_EQ(menu.console.speaker.tones(), std::vector<int>{});
}

TEST(MenuLoop, ValuesLongerThanTheFieldStayInsideTheBox) {
    Menu menu;
    std::memset(menu.block.zipPath.bytes, 'Z', sizeof menu.block.zipPath.bytes);  // no terminator at all
    std::memset(menu.block.cleanListName.bytes, 'C', 79);
    menu.cancelFrom(0);
    menu.run();
    EXPECT_EQ(rowText(menu.console.screen, 2, 28, 80), std::string(51, 'Z') + " \xB3");
    EXPECT_EQ(rowText(menu.console.screen, 4, 28, 80), std::string(51, 'C') + " \xB3");
    EXPECT_EQ(rowText(menu.console.screen, 3, 1, 27), "\xB3 Path to PhUnZip          ");
}

// ---- the block in the file -------------------------------------------------

class BlockFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder no other run can have: create_directory says whether it was new.
        std::random_device random;
        do dir_ = std::filesystem::temp_directory_path() / ("karvset-test-" + std::to_string(random()));
        while (!std::filesystem::create_directory(dir_));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path path(const char* name) const { return dir_ / name; }

    // Bytes that differ from place to place, so a shifted read shows; the
    // block's tag at the offset, as far as the file reaches, unless `tag`
    // says otherwise.
    std::filesystem::path writeFile(const char* name, std::size_t size, std::string_view tag = BLOCK_TAG,
                                    std::size_t tagAt = SETTINGS_OFFSET) const {
        std::vector<char> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        for (std::size_t i = 0; i < tag.size() && tagAt + i < size; ++i) bytes[tagAt + i] = tag[i];
        std::ofstream(path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        return path(name);
    }
    static std::vector<char> contents(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::filesystem::path dir_;
};

constexpr std::size_t BLOCK_END = SETTINGS_OFFSET + SETTINGS_SIZE;

TEST_F(BlockFile, LoadReadsTheBytesAtTheOffset) {
    const auto file = writeFile("KARVEN.EXE", 40000);
    SettingsBlock block = DEFAULT_SETTINGS;
    ASSERT_EQ(loadBlock(file.string().c_str(), block), BlockFileStatus::Done);
    const std::vector<char> bytes = contents(file);
    EXPECT_EQ(std::memcmp(&block, bytes.data() + SETTINGS_OFFSET, SETTINGS_SIZE), 0);
}

TEST_F(BlockFile, ShortFileFillsWhatItHolds) {
    for (std::size_t size : {SETTINGS_OFFSET + BLOCK_TAG.size(), SETTINGS_OFFSET + std::size_t{100}, BLOCK_END - 1}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const auto file = writeFile("SHORT.EXE", size);
        SettingsBlock block = DEFAULT_SETTINGS;
        ASSERT_EQ(loadBlock(file.string().c_str(), block), BlockFileStatus::Done);
        const std::size_t held = size > SETTINGS_OFFSET ? size - SETTINGS_OFFSET : 0;
        const auto* loaded = reinterpret_cast<const char*>(&block);
        EXPECT_EQ(std::memcmp(loaded, contents(file).data() + SETTINGS_OFFSET, held), 0);
        EXPECT_EQ(
            std::memcmp(loaded + held, reinterpret_cast<const char*>(&DEFAULT_SETTINGS) + held, SETTINGS_SIZE - held),
            0);
        EXPECT_EQ(std::filesystem::file_size(file), size);
    }
}

TEST_F(BlockFile, SaveWritesOnlyTheBlockAndKeepsTheLength) {
    for (std::size_t size : {BLOCK_END, std::size_t{40000}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const auto file = writeFile("KARVEN.EXE", size);
        std::vector<char> expected = contents(file);
        SettingsBlock block = DEFAULT_SETTINGS;
        block.deleteBad.set(1);
        std::memcpy(expected.data() + SETTINGS_OFFSET, &block, SETTINGS_SIZE);
        ASSERT_EQ(saveBlock(file.string().c_str(), block), BlockFileStatus::Done);
        EXPECT_EQ(contents(file), expected);
    }
}

TEST_F(BlockFile, SaveLeavesAFileThatEndsBeforeTheBlockEnds) {
    const auto file = writeFile("SHORT.EXE", BLOCK_END - 1);
    const std::vector<char> before = contents(file);
    EXPECT_EQ(saveBlock(file.string().c_str(), DEFAULT_SETTINGS), BlockFileStatus::TooShort);
    EXPECT_EQ(contents(file), before);
}

// Any other file named by mistake: a data file, an executable of another
// layout, one cut before the tag, one with the tag in another case.
TEST_F(BlockFile, FilesWithoutTheTagAtTheOffsetAreNeitherReadNorWritten) {
    struct Case {
        const char* what;
        std::size_t size;
        std::string_view tag;
        std::size_t tagAt;
    };
    constexpr std::size_t OFFSET = SETTINGS_OFFSET;
    const Case cases[] = {
        {"a data file", 40000, "", OFFSET},
        {"an empty file", 0, BLOCK_TAG, OFFSET},
        {"cut at the offset", OFFSET, BLOCK_TAG, OFFSET},
        {"cut inside the tag", OFFSET + BLOCK_TAG.size() - 1, BLOCK_TAG, OFFSET},
        {"the tag a byte later", 40000, BLOCK_TAG, OFFSET + 1},
        {"the tag a byte earlier", 40000, BLOCK_TAG, OFFSET - 1},
        {"the tag in small letters", 40000, "config", OFFSET},
        {"the tag's last letter changed", 40000, "CONFIH", OFFSET},
        {"the tag cut by a zero byte", 40000, std::string_view("CONFI\0", 6), OFFSET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = writeFile("DATA.BIN", c.size, c.tag, c.tagAt);
        const std::vector<char> before = contents(file);
        SettingsBlock block = DEFAULT_SETTINGS;
        block.deleteBad.set(1);
        const SettingsBlock kept = block;
        EXPECT_EQ(loadBlock(file.string().c_str(), block), BlockFileStatus::NoBlock);
        EXPECT_EQ(std::memcmp(&block, &kept, SETTINGS_SIZE), 0);
        EXPECT_EQ(saveBlock(file.string().c_str(), block), BlockFileStatus::NoBlock);
        EXPECT_EQ(contents(file), before);
    }
}

TEST_F(BlockFile, MissingFilesAndDirectoriesCannotBeOpenedAndAreNotCreated) {
    std::filesystem::create_directory(path("folder"));
    for (const char* name : {"MISSING.EXE", "folder"}) {
        SCOPED_TRACE(name);
        SettingsBlock block = DEFAULT_SETTINGS;
        EXPECT_EQ(loadBlock(path(name).string().c_str(), block), BlockFileStatus::CannotOpen);
        EXPECT_EQ(saveBlock(path(name).string().c_str(), block), BlockFileStatus::CannotOpen);
        EXPECT_EQ(std::memcmp(&block, &DEFAULT_SETTINGS, SETTINGS_SIZE), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(path("MISSING.EXE")));
}

}  // namespace
}  // namespace karvset
