/*
 * Feeds scripted keys to editLine and checks what it leaves: the buffer's bytes, the way editing
 * ended, the tones and the screen cells. A test builds an Edit or a bare FakeConsole, queues the
 * keys, then calls the editor, which reads them until Enter, Up or Down ends the field. The keys
 * must be queued first, since a read beyond the script fails the test and throws. Results are
 * checked after the run, except where an onRead hook watches the screen between keys.
 */
#include "editor/line_field.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "fake_devices.h"

namespace karvset {
namespace {

using console::KEY_BACKSPACE;
using console::KEY_DOWN;
using console::KEY_ENTER;
using console::KEY_F1;
using console::KEY_LEFT;
using console::KEY_RIGHT;
using console::KEY_UP;
using testing::FakeConsole;
using testing::rowText;

// The field covers columns 28 to 78, since 28 + 51 - 1 = 78; column 79 is the first one to its
// right.
constexpr int START = 28;
constexpr int WIDTH = 51;
constexpr int ROW = 4;

// The settings editor's largest text field; 80-byte fields behave the same.
struct Buffer {
    // The zero fill supplies the terminator, because the constructor copies only the characters.
    // The text must stay below 120 characters for text() to find a zero.
    std::array<char, 120> bytes{};
    explicit Buffer(std::string_view text) { std::memcpy(bytes.data(), text.data(), text.size()); }
    std::string text() const { return bytes.data(); }
};

struct Edit {
    FakeConsole console;
    Buffer buffer;
    explicit Edit(std::string_view text) : buffer(text) {}
    LineEnd run() { return editLine(buffer.bytes, START, WIDTH, ROW, console.devices()); }
    std::vector<int> tones() const { return console.speaker.tones(); }
};

// The 51 'x' fill the field, so 'y' gets a tone and no place. The terminator then sits at index
// 51.
TEST(LineField, TakesAsManyCharactersAsTheFieldIsWide) {
    Edit edit("");
    const std::string full(WIDTH, 'x');
    edit.console.keys.type(full);
    edit.console.keys.type({'y', KEY_ENTER});
    EXPECT_EQ(edit.run(), LineEnd::EnterOrDown);
    EXPECT_EQ(edit.buffer.text(), full);
    EXPECT_EQ(edit.tones(), (std::vector<int>{FULL_FIELD_TONE}));
    EXPECT_EQ(edit.buffer.bytes[WIDTH], '\0');
}

// Lengths 0 and 49 give the refusal tone, 50 gives silence and 51 the full-field tone, so both
// sides of the silent length are pinned.
TEST(LineField, FunctionKeyToneDependsOnFreePlaces) {
    struct Case {
        int length;
        std::vector<int> tones;
    };
    const Case cases[] = {
        {0, {REFUSED_KEY_TONE}},
        {WIDTH - 2, {REFUSED_KEY_TONE}},  // two free places
        {WIDTH - 1, {}},                  // one free place: no tone at all
        {WIDTH, {FULL_FIELD_TONE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text length " + std::to_string(c.length));
        const std::string text(static_cast<std::size_t>(c.length), 'a');
        Edit edit(text);
        edit.console.keys.type({KEY_F1, KEY_ENTER});
        edit.run();
        EXPECT_EQ(edit.tones(), c.tones);
        EXPECT_EQ(edit.buffer.text(), text);
    }
}

TEST(LineField, UpAndDownEndEditingAndBeepOnlyInAFullField) {
    struct Case {
        console::KeyCode key;
        int length;
        LineEnd end;
        std::vector<int> tones;
    };
    // In a full field Up and Down sound a tone and still end editing, while Enter stays silent:
    // the tone depends on the key as well as the length.
    const Case cases[] = {
        {KEY_UP, 5, LineEnd::Up, {}},
        {KEY_DOWN, 5, LineEnd::EnterOrDown, {}},
        {KEY_UP, WIDTH, LineEnd::Up, {FULL_FIELD_TONE}},
        {KEY_DOWN, WIDTH, LineEnd::EnterOrDown, {FULL_FIELD_TONE}},
        {KEY_ENTER, WIDTH, LineEnd::EnterOrDown, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + ", length " + std::to_string(c.length));
        const std::string text(static_cast<std::size_t>(c.length), 'q');
        Edit edit(text);
        edit.console.keys.type({c.key});
        EXPECT_EQ(edit.run(), c.end);
        EXPECT_EQ(edit.tones(), c.tones);
        EXPECT_EQ(edit.buffer.text(), text);
        EXPECT_TRUE(edit.console.keys.allRead());
    }
}

TEST(LineField, ArrowsEraseAndTypeSpaces) {
    struct Case {
        const char* name;
        std::string_view before;
        std::vector<console::KeyCode> keys;
        std::string_view after;
    };
    // A key code holds the scan code in its high byte and the character in its low byte. 0x4B34
    // carries the character '4' yet erases, because its scan code is Left's; 0x2308 erases through
    // its character 8. The last case presses Left eight times on seven characters, so erasing an
    // empty field must do nothing.
    const Case cases[] = {
        {"backspace at the start", "", {KEY_BACKSPACE, KEY_BACKSPACE}, ""},
        {"backspace", "LIST.DEL", {KEY_BACKSPACE, KEY_BACKSPACE, 'X'}, "LIST.DX"},
        {"left erases", "COMMENT.TXT", {KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT}, "COMMENT"},
        {"right types a space", "VoQ", {KEY_RIGHT, 'Z'}, "VoQ Z"},
        {"any key with the left scan code erases", "ab", {0x4B34}, "a"},
        {"control h erases", "ab", {0x2308}, "a"},
        {"erase all and retype",
         "VOQ.ADD",
         {KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT, KEY_LEFT, 'a', '.', 'b'},
         "a.b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Edit edit(c.before);
        for (console::KeyCode key : c.keys) edit.console.keys.type({key});
        edit.console.keys.type({KEY_ENTER});
        edit.run();
        EXPECT_EQ(edit.buffer.text(), c.after);
        EXPECT_EQ(edit.tones(), std::vector<int>{});
        // Compares all 51 cells, so a character erased from the buffer but left on the screen is
        // caught.
        EXPECT_EQ(rowText(edit.console.screen, ROW, START, START + WIDTH - 1),
                  std::string(c.after) + std::string(WIDTH - c.after.size(), ' '));
    }
}

TEST(LineField, NeverStoresControlCharactersOr127AndUp) {
    // The low byte decides: 0x0E7F and 0x011B are refused for their 0x7F and 0x1B, whatever the
    // high byte.
    for (console::KeyCode key : {0x007F, 0x0080, 0x00B3, 0x00FF, 0x0E7F, 0x011B, 0x0009}) {
        SCOPED_TRACE("key " + std::to_string(key));
        Edit edit("abc");
        edit.console.keys.type({static_cast<console::KeyCode>(key), KEY_ENTER});
        edit.run();
        EXPECT_EQ(edit.buffer.text(), "abc");
        EXPECT_EQ(edit.tones(), (std::vector<int>{REFUSED_KEY_TONE}));
    }
}

TEST(LineField, EnterOnAnUnchangedFieldKeepsEveryByte) {
    Edit edit("E:\\ZIP\\PKZIP");
    // The text's zero is at index 12, so an editor that cleared the rest of the array would lose
    // this byte.
    edit.buffer.bytes[20] = 'j';  // behind the terminator
    const auto before = edit.buffer.bytes;
    edit.console.keys.type({KEY_ENTER});
    edit.run();
    EXPECT_EQ(edit.buffer.bytes, before);
}

TEST(LineField, EndsTheTextWithOneZeroAndLeavesTheRest) {
    Edit edit("COMMENT.TXT");
    edit.console.keys.type({KEY_BACKSPACE, KEY_BACKSPACE, KEY_BACKSPACE, KEY_BACKSPACE, KEY_ENTER});
    edit.run();
    // Four erasures put a zero at index 7, where the dot was; the old TXT and its zero stay at 8
    // to 11. The explicit length 12 is needed because a plain C string would stop at index 7.
    EXPECT_EQ(std::string(edit.buffer.bytes.data(), 12), std::string("COMMENT\0TXT\0", 12));
}

TEST(LineField, DrawsWhiteOnBlueWhileEditingAndWhiteOnGreyAfter) {
    Edit edit("LIST.DEL");
    std::vector<std::string> shown;
    std::vector<int> cursorColumns;
    // Runs before a key is handed over, so the first snapshot is the field as first drawn and the
    // last is the field just before Enter.
    edit.console.keys.onRead = [&](const console::Screen& screen) {
        for (int column = START; column < START + WIDTH; ++column) {
            ASSERT_EQ(screen.cellAt(column, ROW).attribute, 0x1F) << "column " << column;
        }
        EXPECT_EQ(screen.cursorScreenRow(), ROW);
        cursorColumns.push_back(screen.cursorScreenColumn());
        shown.push_back(rowText(screen, ROW, START, START + 9));
    };
    // Marks columns 27 and 79, the field's neighbours, so drawing one cell too far on either side
    // shows.
    edit.console.screen.moveTo(START - 1, ROW);
    edit.console.screen.print("|");
    edit.console.screen.moveTo(START + WIDTH, ROW);
    edit.console.screen.print("|");
    edit.console.keys.type({KEY_BACKSPACE, '2', KEY_ENTER});
    edit.run();
    EXPECT_EQ(shown, (std::vector<std::string>{"LIST.DEL  ", "LIST.DE   ", "LIST.DE2  "}));
    // The cursor stands just behind the text: column 36 after 8 characters, 35 after one erasure.
    EXPECT_EQ(cursorColumns, (std::vector<int>{START + 8, START + 7, START + 8}));
    for (int column = START; column < START + WIDTH; ++column) {
        EXPECT_EQ(edit.console.screen.cellAt(column, ROW).attribute, 0x7F) << "column " << column;
    }
    EXPECT_EQ(rowText(edit.console.screen, ROW, START - 1, START + 9), "|LIST.DE2  ");
    // Nothing outside the field is drawn over.
    EXPECT_EQ(edit.console.screen.cellAt(START - 1, ROW).character, '|');
    EXPECT_EQ(edit.console.screen.cellAt(START + WIDTH, ROW).character, '|');
    EXPECT_EQ(edit.console.screen.cellAt(START, ROW + 1), console::BLANK_CELL);
}

TEST(LineField, TextLongerThanTheFieldIsKeptUntilChanged) {
    const std::string longText(100, 'L');
    {
        Edit edit(longText);
        edit.console.keys.type({'x', KEY_ENTER});
        edit.run();
        EXPECT_EQ(edit.buffer.text(), longText);
        EXPECT_EQ(edit.tones(), (std::vector<int>{FULL_FIELD_TONE}));
        EXPECT_EQ(rowText(edit.console.screen, ROW, START, START + WIDTH), std::string(WIDTH, 'L') + ' ');
    }
    {
        // The first change counts from the 51 characters of the field, not from the 100 stored, so
        // one erasure leaves 50.
        Edit edit(longText);
        edit.console.keys.type({KEY_BACKSPACE, KEY_ENTER});
        edit.run();
        EXPECT_EQ(edit.buffer.text(), std::string(WIDTH - 1, 'L'));
    }
}

TEST(LineField, WidthShrinksToTheBuffer) {
    FakeConsole console;
    // Four bytes hold three characters and a zero, so a, b and c fit while d, e and f each sound a
    // tone.
    std::array<char, 4> small{};
    console.keys.type("abcdef");
    console.keys.type({KEY_ENTER});
    editLine(small, START, WIDTH, ROW, console.devices());
    EXPECT_EQ(std::string(small.data()), "abc");
    EXPECT_EQ(console.speaker.tones(), (std::vector<int>{FULL_FIELD_TONE, FULL_FIELD_TONE, FULL_FIELD_TONE}));
}

}  // namespace
}  // namespace karvset
