#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console/screen.h"
#include "escaped_text.h"
#include "fuzz/console_driver_model.h"
#include "processor/ansi_scanner.h"
#include "processor/console_frame.h"

namespace {

using console::Cell;
using console::Screen;
using karven::AnsiScanner;
using karven::AttributeEdit;
using karven::CursorPosition;

constexpr console::Window WINDOW = karven::OUTPUT_WINDOW;  // 70 x 8
constexpr CursorPosition START{10, 6};
constexpr std::uint8_t START_ATTRIBUTE = 0x2E;  // intense yellow on green
constexpr Cell BACKDROP{'x', 0x4F};

using ansi_test::bytes;

std::string visible(std::string_view raw) {
    std::string out;
    for (char c : raw) {
        if (c == '\x1b')
            out += "\\e";
        else if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

// A screen filled with a backdrop, the output window open, the cursor and
// attribute at known places.
Screen preparedScreen() {
    Screen screen;
    console::ScreenImage backdrop;
    backdrop.fill(BACKDROP);
    screen.putScreen(1, 1, console::SCREEN_COLUMNS, console::SCREEN_ROWS, backdrop);
    screen.setWindow(WINDOW.left, WINDOW.top, WINDOW.right, WINDOW.bottom);
    screen.moveTo(START.column, START.row);
    screen.setAttribute(START_ATTRIBUTE);
    return screen;
}

void feedText(AnsiScanner& scanner, const std::string& raw) {
    scanner.feed({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
}

CursorPosition cursorOf(const Screen& screen) { return {screen.cursorColumn(), screen.cursorRow()}; }

struct Case {
    const char* input;
    CursorPosition cursor = START;
    std::uint8_t attribute = START_ATTRIBUTE;
    bool reassign = false;
};

void expectCases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        const std::string raw = bytes(c.input);
        SCOPED_TRACE(visible(raw));
        Screen screen = preparedScreen();
        AnsiScanner scanner(screen);
        feedText(scanner, raw);
        EXPECT_EQ(cursorOf(screen), c.cursor) << "column, row";
        EXPECT_EQ(int(screen.currentAttribute()), int(c.attribute)) << "attribute";
        EXPECT_EQ(scanner.reassignFound(), c.reassign) << "reassignFound";
    }
}

TEST(AnsiScanner, PositionCommandsTakeTheFirstTwoNonEmptyFields) {
    expectCases({
        {"\\e[H", {1, 1}},
        {"\\e[;H", {1, 1}},
        {"\\e[5H", {1, 5}},
        {"\\e[;5H", {1, 5}},
        {"\\e[3;7H", {7, 3}},
        {"\\e[3;7f", {7, 3}},
        {"\\e[3;7F", {7, 3}},
        {"\\e[2;;;5H", {5, 2}},
        {"\\e[8;70H", {70, 8}},
        {"\\e[ 3; +4H", {4, 3}},
        {"\\e[3x;4yH", {4, 3}},  // digits up to the first other byte
        {"\\e[3;4;5;6H", {4, 3}},
        {"\\e[65539H", {1, 3}},          // 16-bit wrap
        {"\\e[-65533;65606H", {70, 3}},  // -65533 wraps to 3, 65606 to 70
        {"\\eH", {1, 1}},                // the second byte may already be the command
        {"\\e[9H"},                      // below the window: no move
        {"\\e[1;71H"},
        {"\\e[0;0H"},
        {"\\e[-1;5H"},
        {"\\e[1- 5H", {1, 1}},  // a sign must come straight before the digits
    });
}

TEST(AnsiScanner, CursorMovesCountFromTheThirdByte) {
    expectCases({
        {"\\e[A", {10, 5}},
        {"\\e[3A", {10, 3}},
        {"\\e[0A"},
        {"\\e[-2A", {10, 8}},
        {"\\e[99A"},
        {"\\e[5;7A", {10, 1}},
        {"\\e[;3A"},  // n reads ";3": no digits, 0
        {"\\e[-A"},
        {"\\e[ 2A", {10, 4}},
        {"\\e[2xA", {10, 4}},
        {"\\eA", {10, 5}},   // two bytes: n is 1
        {"\\exA", {10, 5}},  // three bytes: n is 1
        {"\\e[B", {10, 7}},
        {"\\e[2B", {10, 8}},
        {"\\e[3B"},
        {"\\e[5C", {15, 6}},
        {"\\e[60C", {70, 6}},
        {"\\e[61C"},
        {"\\e[D", {9, 6}},
        {"\\e[9D", {1, 6}},
        {"\\e[10D"},
        {"\\e[65535D", {11, 6}},  // -1: one to the right
        {"\\e[2A\\e[3C\\e[1B", {13, 5}},
    });
}

TEST(AnsiScanner, ColourCommandsApplyEachFieldInOrder) {
    std::string manyFields = "\\e[";
    for (int i = 0; i < 500; ++i) manyFields += "31;";
    manyFields += "44m";
    expectCases({
        {"\\e[m"},
        {"\\e[;;m"},
        {"\\e[0m", START, 0x07},
        {"\\e[1;31m", START, 0x2C},
        {"\\e[31;1m", START, 0x2C},
        {"\\e[0;1;31m", START, 0x0C},
        {"\\e[0;31;1m", START, 0x0C},
        {"\\e[32m", START, 0x2A},  // intensity kept
        {"\\e[2;32m", START, 0x22},
        {"\\e[2m", START, 0x26},
        {"\\e[5m", START, 0xAE},
        {"\\e[5;31m", START, 0x2C},  // a foreground clears blink
        {"\\e[31;5m", START, 0xAC},
        {"\\e[7m", START, 0x70},
        {"\\e[44m", START, 0x1E},
        {"\\e[30;47m", START, 0x78},
        {"\\e[0;1;5;44m", START, 0x9F},
        {"\\e[38;48;3;6;8;-30m"},     // values with no meaning change nothing
        {"\\e[65567m", START, 0x2C},  // wraps to 31
        {manyFields.c_str(), START, 0x1C},
    });
}

TEST(AnsiScanner, SaveAndRestoreTheCursor) {
    expectCases({
        {"\\e[u"},  // before any s: (0, 0), outside
        {"\\e[s\\e[H\\e[u"},
        {"\\e[2;3H\\e[s\\e[8;70H\\e[u", {3, 2}},
    });
    Screen screen = preparedScreen();
    AnsiScanner scanner(screen);
    EXPECT_EQ(scanner.savedCursor(), (CursorPosition{0, 0}));
    feedText(scanner, bytes("\\e[4;9H\\e[s"));
    EXPECT_EQ(scanner.savedCursor(), (CursorPosition{9, 4}));
}

TEST(AnsiScanner, KeyReassignmentIsFoundWhateverItsStringsHold) {
    expectCases({
        {"\\e[0;68;\"dir\";13p", START, START_ATTRIBUTE, true},
        {"\\e[13;\"format c:\";13p", START, START_ATTRIBUTE, true},
        {"\\e[0;59;'format';13p", START, START_ATTRIBUTE, true},
        {"\\e[0;59;\"it's\";13p", START, START_ATTRIBUTE, true},  // the other quote is text
        {"\\e[13;\"a;b\\0\\eJ\";13p", START, START_ATTRIBUTE, true},
        {"\\e[\"\"p", START, START_ATTRIBUTE, true},
        {"\\ep", START, START_ATTRIBUTE, true},
        {"\\e[0;68;\"dir\";13p more text \\e[2J\\e[0m", {1, 1}, 0x07, true},  // stays found
        {"p \\e[13;\"format c:;13p"},                                         // open to the end of the file: no effect
        {"\\e[13;\"x\"H", START},    // after the closing quote the H ends it; row 0: no move
        {"\\e\"format\"p", {1, 1}},  // quotes count in the parameters only: the f ends it
    });
}

TEST(AnsiScanner, TheFirstReassignmentIsKeptForTheSysop) {
    struct Case {
        const char* raw;
        const char* first;
    };
    for (const Case& c : {Case{"art\x1b[1m\x1b[0;68;\"dir\";13p more \x1b[0;59;'x';13p", "\x1b[0;68;\"dir\";13p"},
                          Case{"\x1b[2J\x1b[m", ""}}) {
        Screen screen = preparedScreen();
        AnsiScanner scanner(screen);
        const std::string raw = c.raw;
        for (std::size_t i = 0; i < raw.size(); ++i) {  // split at every byte: the record is whole
            scanner.feed({reinterpret_cast<const std::uint8_t*>(raw.data()) + i, 1});
        }
        EXPECT_EQ(scanner.firstReassignment(), c.first) << c.raw;
    }
    // A sequence longer than the record keeps its opening.
    Screen screen = preparedScreen();
    AnsiScanner scanner(screen);
    const std::string longOne = "\x1b[" + std::string(5000, '1') + "p";
    scanner.feed({reinterpret_cast<const std::uint8_t*>(longOne.data()), longOne.size()});
    EXPECT_EQ(scanner.firstReassignment(), longOne.substr(0, AnsiScanner::SEQUENCE_BUFFER_SIZE - 1));
}

bool driverReassigns(const std::string& raw) {
    fuzz::ConsoleDriverModel driver;
    driver.feed({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
    return driver.reassigned();
}

bool scannerFinds(const std::string& raw) {
    Screen screen = preparedScreen();
    AnsiScanner scanner(screen);
    feedText(scanner, raw);
    return scanner.reassignFound();
}

// A malformed start leaves our sequence open where the driver's has ended;
// what follows must not hide the reassignment the driver then reads. Each
// case is what the driver does (its parser's model agrees), then the scanner.
TEST(AnsiScanner, AReassignmentAfterAMalformedStartIsFound) {
    const std::string bombs[] = {bytes("\\e[13;\"format c:\";13p"), bytes("\\e[0;68;\"dir\";13p"),
                                 bytes("\\e[0;59;'format';13p")};
    const std::string starts[] = {
        "\\ex\"",  // a stray quote after ESC and a letter
        "\\ex'",
        "\\ex",    // no quote at all
        "\\e6",    // ESC and a digit
        "\\e\\e",  // ESC ESC [: the driver opens at the second
        "\\e\"",
        "\\e[>\"",  // ESC[ with a byte the driver does not take
        "\\e[ \"",
        "\\e[-'",
        "\\e[x\"",
        "\\e[5\\e\"",      // an ESC inside an open sequence: the driver shows it
        "\\e[1;\\e[2;\"",  // nested ESC[
        "\\e[\\e[\\e[\\e[\"",
        "\\e[6R\"",  // the driver's own R and q, which ours collects
        "\\e[1q",
        "\\e[1q'",
        "\\e[?7l\"",                  // reset mode ends both
        std::string("\\e[5\0\"", 6),  // so does byte 0
    };
    for (const std::string& start : starts) {
        for (const std::string& bomb : bombs) {
            const std::string raw = bytes(start) + bomb + bytes("\\e[0m art");
            SCOPED_TRACE(visible(raw));
            EXPECT_TRUE(driverReassigns(raw));
            EXPECT_TRUE(scannerFinds(raw));
        }
    }
}

// Quotes the driver does read as strings: after the bytes it takes as
// parameters ("?" and "=" among them), and the reassignment in the
// string's text or after a sequence of ours that ended inside it.
TEST(AnsiScanner, AQuoteOpensTextWhereTheDriverReadsAString) {
    struct DriverCase {
        const char* input;
        bool reassigns;
    };
    const DriverCase cases[] = {
        {"\\e[?\"\\e[2J format c:\";13p", true},       {"\\e[=7;\"format c:\";13p", true},
        {"\\e[0;?59;=\"format c:\";13p", true},        {"\\e[?\"x\"\"format\"p", true},
        {"\\ex\\e[1;\"f\\e[2J\";13p", true},  // ours ends at the f inside the driver's string
        {"\\e[1;1x\\e[1;\"m\\e[K\";13p", true},        {"\\e[1;\"f\\e\\e[u'\";13p", true},
        {"\\e[?\"\\e[0;68;\"dir\";13p", false},         // the string closes at the quote before dir
        {"\\e[?\"\\e[13;'format c:';13p", false},       // and here never closes
        {"\\e[=\"x\"\\e[13;\"format c:\";13p", false},  // an ESC ends the driver's sequence unseen
    };
    for (const DriverCase& c : cases) {
        const std::string raw = bytes(c.input);
        SCOPED_TRACE(visible(raw));
        EXPECT_EQ(driverReassigns(raw), c.reassigns);
        EXPECT_TRUE(!c.reassigns || scannerFinds(raw));
    }
}

// Reset mode is the twin of set mode: it ends the sequence with no effect,
// so the text after it is text.
TEST(AnsiScanner, ResetModeEndsASequence) {
    expectCases({
        {"\\e[?7lTop 10 people\\e[0m", START, 0x07},
        {"\\e[=7lplain p text", START},
        {"\\e[7l\\e[3;4H", {4, 3}},
        {"\\e[?33l\\e[?7hpp\\e[?7lp", START},
        {"\\el\\e[1;31m", START, 0x2C},
    });
    EXPECT_FALSE(driverReassigns(bytes("\\e[?7lTop 10 people\\e[0m")));
}

TEST(AnsiScanner, ByteZeroEndsASequenceWithNoEffectAndTextNeverShows) {
    std::string zeroEnded = bytes("\\e[5");
    zeroEnded += '\0';
    zeroEnded += "Hp";
    Screen screen = preparedScreen();
    const console::ScreenImage before = screen.cells();
    AnsiScanner scanner(screen);
    feedText(scanner, zeroEnded + "Hello, world\n\r\t\b and more p");
    EXPECT_EQ(cursorOf(screen), START);
    EXPECT_FALSE(scanner.reassignFound());
    EXPECT_EQ(scanner.sequenceBuffer(), "");
    EXPECT_TRUE(screen.cells() == before);
}

TEST(AnsiScanner, EraseCommandsClearOnlyTheWindowInTheCurrentAttribute) {
    Screen screen = preparedScreen();
    AnsiScanner scanner(screen);
    feedText(scanner, bytes("\\e[1;31m\\e[2J"));
    EXPECT_EQ(cursorOf(screen), (CursorPosition{1, 1}));
    for (int row = 1; row <= console::SCREEN_ROWS; ++row) {
        for (int column = 1; column <= console::SCREEN_COLUMNS; ++column) {
            const bool inside =
                column >= WINDOW.left && column <= WINDOW.right && row >= WINDOW.top && row <= WINDOW.bottom;
            const Cell expected = inside ? Cell{' ', 0x2C} : BACKDROP;
            ASSERT_EQ(screen.cellAt(column, row), expected) << column << "," << row;
        }
    }

    screen = preparedScreen();
    AnsiScanner lineScanner(screen);
    feedText(lineScanner, bytes("\\e[7m\\e[2K"));
    const int row = WINDOW.top + START.row - 1;
    const int cursorColumn = WINDOW.left + START.column - 1;
    EXPECT_EQ(cursorOf(screen), START);
    EXPECT_EQ(screen.cellAt(cursorColumn - 1, row), BACKDROP);
    EXPECT_EQ(screen.cellAt(cursorColumn, row), (Cell{' ', 0x70}));
    EXPECT_EQ(screen.cellAt(WINDOW.right, row), (Cell{' ', 0x70}));
    EXPECT_EQ(screen.cellAt(WINDOW.right + 1, row), BACKDROP);
    EXPECT_EQ(screen.cellAt(cursorColumn, row - 1), BACKDROP);
}

TEST(AnsiScanner, SequenceBufferKeepsTheOpeningOfTheOpenSequence) {
    Screen screen = preparedScreen();
    AnsiScanner scanner(screen);
    EXPECT_EQ(scanner.sequenceBuffer(), "");
    feedText(scanner, bytes("text \\e[12;\"a"));
    EXPECT_EQ(scanner.sequenceBuffer(), bytes("\\e[12;\"a"));
    feedText(scanner, "b\"H");
    EXPECT_EQ(scanner.sequenceBuffer(), "");

    const std::string opening = bytes("\\e[") + std::string(5000, '7');
    feedText(scanner, opening);
    EXPECT_EQ(scanner.sequenceBuffer(), opening.substr(0, AnsiScanner::SEQUENCE_BUFFER_SIZE - 1));
    feedText(scanner, "p");
    EXPECT_TRUE(scanner.reassignFound());
    EXPECT_EQ(scanner.sequenceBuffer(), "");
}

// Length never ends a sequence early: a p after any amount of parameter
// text, quoted or not, is found, and the fields keep their values.
TEST(AnsiScanner, LongSequencesKeepTheirMeaning) {
    constexpr std::size_t LONG = 3 * 1024 * 1024;
    struct LongCase {
        std::string input;
        CursorPosition cursor;
        bool reassign;
    };
    std::string manyFields = bytes("\\e[2;5");
    for (int i = 0; i < 100000; ++i) manyFields += ";17";
    const LongCase cases[] = {
        {bytes("\\e[13;") + std::string(LONG, '9') + ";13p", START, true},
        {bytes("\\e[13;\"") + std::string(LONG, 'f') + "\";13p", START, true},
        {bytes("\\e[") + std::string(LONG, ';') + "4;3H", {3, 4}, false},
        {bytes("\\e[") + std::string(LONG, ' ') + "2B", {10, 8}, false},
        {bytes("\\e[") + std::string(LONG, '0') + "2B", {10, 8}, false},
        {manyFields + "H", {5, 2}, false},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(visible(c.input.substr(0, 12)));
        Screen screen = preparedScreen();
        AnsiScanner scanner(screen);
        feedText(scanner, c.input);
        EXPECT_EQ(cursorOf(screen), c.cursor);
        EXPECT_EQ(scanner.reassignFound(), c.reassign);
    }
}

struct Outcome {
    console::ScreenImage cells;
    CursorPosition cursor;
    std::uint8_t attribute;
    bool reassign;
    CursorPosition saved;
    std::string opening;
    std::string firstReassignment;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcomeOf(const std::string& raw, std::size_t piece) {
    Screen screen = preparedScreen();
    AnsiScanner scanner(screen);
    for (std::size_t at = 0; at < raw.size(); at += piece) {
        const std::string part = raw.substr(at, piece);
        if (part.size() == 1) {
            scanner.feedByte(static_cast<std::uint8_t>(part[0]));
        } else {
            feedText(scanner, part);
        }
    }
    return {screen.cells(),
            cursorOf(screen),
            screen.currentAttribute(),
            scanner.reassignFound(),
            scanner.savedCursor(),
            std::string(scanner.sequenceBuffer()),
            std::string(scanner.firstReassignment())};
}

// Bytes drawn mostly from what sequences are made of, so that random input
// reaches every state.
std::string randomSequences(std::mt19937& random, std::size_t length) {
    static constexpr std::string_view ALPHABET = "\x1b\x1b\x1b[[[;;;0123456789-+ \"'xJKHFABCDhfnsump\0\n";
    std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
    std::string out(length, ' ');
    for (char& c : out) c = ALPHABET[pick(random)];
    return out;
}

TEST(AnsiScanner, HowTheBytesAreSplitNeverMatters) {
    std::mt19937 random(20240611);
    std::vector<std::string> inputs = {bytes("\\e[13;\"format c:\";13p\\e[3;4H\\e[1;33;44m\\e[s\\e[2J\\e[u\\e[K")};
    for (int i = 0; i < 40; ++i) inputs.push_back(randomSequences(random, 3000));
    for (const std::string& raw : inputs) {
        SCOPED_TRACE(visible(raw.substr(0, 60)));
        const Outcome whole = outcomeOf(raw, raw.size());
        for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
            ASSERT_TRUE(outcomeOf(raw, piece) == whole) << "in pieces of " << piece;
        }
    }
}

// Art repeats its sequences, often one straight after another: a sequence
// seen before, a run of copies (long ones too), copies that differ in one
// byte, steps of the cursor that must each count, all as read byte by byte.
TEST(AnsiScanner, RepeatedSequencesActAsEachCopyReadAlone) {
    static constexpr std::string_view VOCABULARY[] = {"\\e[2J",
                                                      "\\e[C",
                                                      "\\e[3D",
                                                      "\\e[A",
                                                      "\\e[0;31;42m",
                                                      "\\e[1;32;42m",
                                                      "\\e[m",
                                                      "\\e[12;40H",
                                                      "\\e[12;41H",
                                                      "\\e[2;3f",
                                                      "\\e[K",
                                                      "\\e[s",
                                                      "\\e[u",
                                                      "\\e[?7h",
                                                      "\\e[1;2;5;7;30;33;37;40;44;47m",
                                                      "\\e[0;1;31;42;5m",
                                                      "\\e[65541m",
                                                      "\\e[;;4H",
                                                      "\\e[=5;?6H",
                                                      "\\e[2;5:3H",
                                                      "xy\r\n",
                                                      "\\e[1;1H\\e[1;1H"};
    std::mt19937 random(1994);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(VOCABULARY) - 1);
    std::geometric_distribution<int> copies(0.3);
    for (int round = 0; round < 30; ++round) {
        std::string raw;
        while (raw.size() < 20000) {
            const std::string sequence = bytes(VOCABULARY[pick(random)]);
            const int count = random() % 8 == 0 ? 3000 : 1 + copies(random);
            for (int i = 0; i < count; ++i) raw += sequence;
        }
        SCOPED_TRACE(visible(raw.substr(0, 60)));
        const Outcome byteByByte = outcomeOf(raw, 1);
        for (std::size_t piece : {raw.size(), std::size_t{4099}, std::size_t{64}}) {
            ASSERT_TRUE(outcomeOf(raw, piece) == byteByByte) << "in pieces of " << piece;
        }
    }
}

// Art carried out a stretch of plain sequences at a time must leave all as
// the same bytes read one at a time: places inside the window and outside,
// moves that would leave it, colours that set every bit and those that keep
// some, the commands that look at the cursor and attribute (K, J, s, u), and
// the odd sequence that is not plain, falling anywhere in a read.
TEST(AnsiScanner, ArtInStretchesActsAsReadByteByByte) {
    static constexpr std::string_view PLAIN[] = {"\\e[3;12H",
                                                 "\\e[8;70H",
                                                 "\\e[9;5H",
                                                 "\\e[2;71f",
                                                 "\\e[;;4H",
                                                 "\\e[H",
                                                 "\\e[5F",
                                                 "\\e[0;0H",
                                                 "\\e[C",
                                                 "\\e[12C",
                                                 "\\e[69C",
                                                 "\\e[3D",
                                                 "\\e[0D",
                                                 "\\e[65535D",
                                                 "\\e[A",
                                                 "\\e[7B",
                                                 "\\e[B",
                                                 "\\e[0m",
                                                 "\\e[m",
                                                 "\\e[7m",
                                                 "\\e[1;33;44m",
                                                 "\\e[0;1;5;31;42m",
                                                 "\\e[5m",
                                                 "\\e[33m",
                                                 "\\e[44m",
                                                 "\\e[1m",
                                                 "\\e[2;36m",
                                                 "\\e[39;49m",
                                                 "\\e[1;2;5;7;30;33;37;40;44;47;5;33m",
                                                 "\\e[?7h",
                                                 "\\e[=7l",
                                                 "\\e[6n",
                                                 std::string_view("\\e[\0", 4),
                                                 "\xdb\xdb\xb1",
                                                 " ",
                                                 "\r\n",
                                                 "x;1m",
                                                 "["};
    static constexpr std::string_view LOOKING[] = {
        "\\e[K", "\\e[2J", "\\e[s", "\\e[u", "\\e[0;68;\"dir\";13p", "\\e", "\\e[M", "\\e[1:2m", "\\e[12;\"x\"H"};
    std::mt19937 random(2026);
    std::uniform_int_distribution<std::size_t> plain(0, std::size(PLAIN) - 1);
    std::uniform_int_distribution<std::size_t> looking(0, std::size(LOOKING) - 1);
    for (int round = 0; round < 40; ++round) {
        const unsigned lookingOneIn = 2u << (round % 12);
        std::string raw;
        while (raw.size() < 30000) {
            raw += bytes(random() % lookingOneIn == 0 ? LOOKING[looking(random)] : PLAIN[plain(random)]);
        }
        SCOPED_TRACE(visible(raw.substr(0, 60)));
        const Outcome byteByByte = outcomeOf(raw, 1);
        for (std::size_t piece : {raw.size(), std::size_t{4099}, std::size_t{64}, std::size_t{200}}) {
            ASSERT_TRUE(outcomeOf(raw, piece) == byteByByte) << "in pieces of " << piece;
        }
    }
}

// A short sequence (up to 8 bytes after ESC[) is known by its bytes once
// read; every way it can come must act as when first read: whole with room
// after it, twice (known the second time), at the end of a read, cut before
// its command, and byte by byte. The shapes around the edges: 7, 8 and 9
// bytes, counts that wrap, "=", "?", ":" and the bytes "<" to "?", p.
TEST(AnsiScanner, ASequenceKnownByItsBytesActsAsWhenFirstRead) {
    const Case cases[] = {
        {"\\e[4;61H", {61, 4}},
        {"\\e[1;2;31m", START, 0x24},                 // 7 bytes after ESC[
        {"\\e[1;34;45m", START, 0x59},                // 8
        {"\\e[2;4;34;5m", START, 0xA1},               // 9: read as usual
        {"\\e[1;34;45m\\e[1;34;45H", {34, 1}, 0x59},  // the same bytes but the last
        {"\\e[32768A"},                               // -32768: 32768 rows down
        {"\\e[32768C"},
        {"\\e[65535D", {11, 6}},  // -1: one to the right
        {"\\e[5;61p", START, START_ATTRIBUTE, true},
        {"\\e[;;;p", START, START_ATTRIBUTE, true},
        {"\\e[=5;?7H"},  // "=5" and "?7" read 0: row 0, no move
        {"\\e[5=;7?H", {7, 5}},
        {"\\e[<5;3H"},
        {"\\e[5;3>H", {3, 5}},
        {"\\e[2:5;4H", {4, 2}},
        {"\\e[?7h\\e[=7l\\e[6n"},
        {"\\e[s\\e[1;1H\\e[u\\e[K\\e[2J", {1, 1}},
    };
    const std::string room = "  text  ";  // the 8 bytes a known sequence is looked up with
    for (const Case& c : cases) {
        const std::string raw = bytes(c.input);
        SCOPED_TRACE(visible(raw));
        const auto expectOutcome = [&](const Outcome& got, const char* how) {
            EXPECT_EQ(got.cursor, c.cursor) << how;
            EXPECT_EQ(int(got.attribute), int(c.attribute)) << how;
            EXPECT_EQ(got.reassign, c.reassign) << how;
        };
        const Outcome first = outcomeOf(raw + room, raw.size() + room.size());
        expectOutcome(first, "whole");
        expectOutcome(outcomeOf(raw + room, raw.size() + room.size()), "whole, known");
        expectOutcome(outcomeOf(raw, raw.size()), "at the end of a read");
        expectOutcome(outcomeOf(raw + room, raw.size() - 1), "cut before its command");
        expectOutcome(outcomeOf(raw + room, 1), "byte by byte");
        EXPECT_TRUE(outcomeOf(raw + room + raw + room, raw.size() + room.size()).reassign == c.reassign) << "twice";
    }
}

// A reassignment in a known shape is found and kept for the sysop as it was
// read, in a scanner that has never read it before.
TEST(AnsiScanner, AKnownReassignmentIsFoundAndKept) {
    const std::string sequence = bytes("\\e[0;68p");
    for (int round = 0; round < 2; ++round) {  // the second time known
        Screen screen = preparedScreen();
        AnsiScanner scanner(screen);
        feedText(scanner, "art " + sequence + " more art" + bytes("\\e[1;1p"));
        EXPECT_TRUE(scanner.reassignFound());
        EXPECT_EQ(scanner.firstReassignment(), sequence);
    }
}

TEST(AnsiScanner, RandomInputKeepsTheCursorInsideTheWindow) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        Screen screen = preparedScreen();
        AnsiScanner scanner(screen);
        const std::string raw = randomSequences(random, 50000);
        for (std::size_t at = 0; at < raw.size(); at += 97) {
            feedText(scanner, raw.substr(at, 97));
            ASSERT_GE(screen.cursorColumn(), 1);
            ASSERT_GE(screen.cursorRow(), 1);
            ASSERT_LE(screen.cursorScreenColumn(), WINDOW.right);
            ASSERT_LE(screen.cursorScreenRow(), WINDOW.bottom);
            ASSERT_EQ(screen.window(), WINDOW);
        }
    }
}

// The colour fields, as the console's own attribute operations carry them out.
std::uint8_t byConsoleOperations(std::uint8_t attribute, int value) {
    static constexpr int MAP[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    Screen screen;
    screen.setAttribute(attribute);
    if (value == 0) {
        screen.setForeground(7);
        screen.setBackground(0);
        screen.intensityOff();
    } else if (value == 1) {
        screen.intensityOn();
    } else if (value == 2) {
        screen.intensityOff();
    } else if (value == 5) {
        screen.setAttribute(static_cast<std::uint8_t>(screen.currentAttribute() | 0x80));
    } else if (value == 7) {
        screen.setForeground(0);
        screen.setBackground(7);
        screen.intensityOff();
    } else if (value >= 30 && value <= 37) {
        screen.setForeground(MAP[value - 30] + ((screen.currentAttribute() & 0x08) ? 8 : 0));
    } else if (value >= 40 && value <= 47) {
        screen.setBackground(MAP[value - 40]);
    }
    return screen.currentAttribute();
}

TEST(ColourEdit, MatchesTheConsoleOperationsOnEveryAttribute) {
    for (int value = -2; value <= 50; ++value) {
        const AttributeEdit edit = karven::colourEdit(static_cast<std::int16_t>(value));
        for (int attribute = 0; attribute < 256; ++attribute) {
            const auto a = static_cast<std::uint8_t>(attribute);
            ASSERT_EQ(int(edit.applyTo(a)), int(byConsoleOperations(a, value)))
                << "value " << value << ", attribute " << attribute;
        }
    }
}

TEST(ColourEdit, CombinedEditsActAsTheirSequence) {
    const int values[] = {0, 1, 2, 5, 7, 30, 33, 37, 40, 46, 47, 99};
    for (int first : values) {
        for (int second : values) {
            const AttributeEdit a = karven::colourEdit(static_cast<std::int16_t>(first));
            const AttributeEdit b = karven::colourEdit(static_cast<std::int16_t>(second));
            for (int attribute = 0; attribute < 256; ++attribute) {
                const auto x = static_cast<std::uint8_t>(attribute);
                ASSERT_EQ(a.then(b).applyTo(x), b.applyTo(a.applyTo(x))) << first << " then " << second;
            }
        }
    }
}

}  // namespace
