#include "console/keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using console::DecodedKey;
using console::DecodeStatus;
using console::KeyCode;
using enum console::DecodeStatus;

// Decodes from a buffer of exactly the input's size, so a read past its end
// is caught by AddressSanitizer.
DecodedKey decode(std::string_view text, bool noMoreInput = false) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return console::decodeKey(bytes, noMoreInput);
}

std::string hex(std::string_view text) {
    std::string out;
    char part[4];
    for (const char c : text) {
        std::snprintf(part, sizeof part, "%02X ", static_cast<unsigned char>(c));
        out += part;
    }
    return out;
}

std::string describe(const DecodedKey& result) {
    const char* status = result.status == Key ? "Key" : result.status == Skip ? "Skip" : "NeedMore";
    char text[64];
    std::snprintf(text, sizeof text, "%s 0x%04X consumed %zu", status, result.key, result.consumed);
    return text;
}

struct Case {
    const char* terminal;
    std::string_view bytes;
    DecodeStatus status;
    KeyCode key;
    std::size_t consumed;
    bool noMoreInput = false;
};

constexpr KeyCode F(int n) { return static_cast<KeyCode>(console::KEY_F1 + (n - 1) * 0x100); }

using namespace console;

const Case CASES[] = {
    // Keys that are plain bytes, on every terminal.
    {"plain", "a", Key, 0x1E61, 1},
    {"plain", "A", Key, 0x1E41, 1},
    {"plain", "z", Key, 0x2C7A, 1},
    {"plain", "M", Key, 0x324D, 1},
    {"plain", "q", Key, 0x1071, 1},
    {"plain", "p", Key, 0x1970, 1},
    {"plain", "l", Key, 0x266C, 1},
    {"plain", "1", Key, 0x0231, 1},
    {"plain", "0", Key, 0x0B30, 1},
    {"plain", " ", Key, 0x3920, 1},
    {"plain", "!", Key, 0x0221, 1},
    {"plain", "@", Key, 0x0340, 1},
    {"plain", ")", Key, 0x0B29, 1},
    {"plain", "-", Key, 0x0C2D, 1},
    {"plain", "_", Key, 0x0C5F, 1},
    {"plain", "=", Key, 0x0D3D, 1},
    {"plain", "+", Key, 0x0D2B, 1},
    {"plain", "[", Key, 0x1A5B, 1},
    {"plain", "}", Key, 0x1B7D, 1},
    {"plain", ":", Key, 0x273A, 1},
    {"plain", "\"", Key, 0x2822, 1},
    {"plain", "`", Key, 0x2960, 1},
    {"plain", "~", Key, 0x297E, 1},
    {"plain", "\\", Key, 0x2B5C, 1},
    {"plain", "|", Key, 0x2B7C, 1},
    {"plain", "<", Key, 0x333C, 1},
    {"plain", ".", Key, 0x342E, 1},
    {"plain", "?", Key, 0x353F, 1},
    {"plain", "ab", Key, 0x1E61, 1},
    {"plain", "\r", Key, KEY_ENTER, 1},
    {"plain", "\n", Key, 0x240A, 1},  // Ctrl+J: Enter sends CR
    {"plain", "\x7F", Key, KEY_BACKSPACE, 1},
    {"plain", "\b", Key, KEY_BACKSPACE, 1},
    {"plain", "\t", Key, KEY_TAB, 1},
    {"plain", "\x01", Key, 0x1E01, 1},
    {"plain", "\x11", Key, 0x1011, 1},
    {"plain", "\x1A", Key, 0x2C1A, 1},
    {"plain", "\0"sv, Key, 0x0300, 1},
    {"plain", "\x1C", Key, 0x2B1C, 1},
    {"plain", "\x1D", Key, 0x1B1D, 1},
    {"plain", "\x1E", Key, 0x071E, 1},
    {"plain", "\x1F", Key, 0x0C1F, 1},
    {"plain", "", NeedMore, 0, 0},
    {"plain", "", NeedMore, 0, 0, true},
    {"plain", "\x1B", NeedMore, 0, 0},
    {"plain", "\x1B", Key, KEY_ESCAPE, 1, true},
    // Alt+key is ESC and the key (Linux console, rxvt, xterm's metaSendsEscape).
    {"plain", "\x1Bx", Key, 0x2D00, 2},
    {"plain", "\x1BX", Key, 0x2D00, 2},
    {"plain", "\x1B\x18", Key, 0x2D00, 2},
    {"plain", "\x1Bq", Key, 0x1000, 2},
    {"plain",
     "\x1B"
     "1",
     Key, 0x7800, 2},
    {"plain", "\x1B!", Key, 0x7800, 2},
    {"plain",
     "\x1B"
     "0",
     Key, 0x8100, 2},
    {"plain", "\x1B-", Key, 0x8200, 2},
    {"plain", "\x1B=", Key, 0x8300, 2},
    {"plain", "\x1B\0"sv, Key, 0x7900, 2},
    {"plain", "\x1B;", Key, 0x2700, 2},
    {"plain", "\x1B/", Key, 0x3500, 2},
    {"plain", "\x1B ", Key, 0x3920, 2},
    {"plain", "\x1B\r", Key, 0x1C00, 2},
    {"plain", "\x1B\n", Key, 0x2400, 2},
    {"plain", "\x1B\t", Key, 0xA500, 2},
    {"plain", "\x1B\x7F", Key, 0x0E00, 2},
    {"plain", "\x1B\x1B", NeedMore, 0, 0},
    {"plain", "\x1B\x1B", Key, 0x0100, 2, true},
    {"plain", "\x1B\x1Bx", Key, 0x0100, 2},
    {"plain", "\x1B\x1B[A", Key, 0x9800, 4},
    {"plain", "\x1B\x1B[1;5A", Key, 0x9800, 7},
    {"plain", "\x1B\x1BOP", Key, 0x6800, 4},
    {"plain", "\x1B\x1B[5~", Key, 0x9900, 5},
    {"plain", "\x1B\x1B[[E", Key, 0x6C00, 5},
    {"plain", "\x1B\x1B[23~", Key, 0x8B00, 6},
    // Alt with a key the BIOS has no Alt form of is no key.
    {"plain", "\x1B\xC3\xA9", Skip, 0, 3},
    {"plain", "\x1B\xC3", NeedMore, 0, 0},
    {"plain", "\x1B\x1B[200~", Skip, 0, 7},
    {"plain", "\x1B\x1B[", Skip, 0, 3, true},

    {"xterm", "\x1B[A", Key, KEY_UP, 3},
    {"xterm", "\x1B[B", Key, KEY_DOWN, 3},
    {"xterm", "\x1B[C", Key, KEY_RIGHT, 3},
    {"xterm", "\x1B[D", Key, KEY_LEFT, 3},
    {"xterm", "\x1B[Ax", Key, KEY_UP, 3},
    {"xterm", "\x1BOA", Key, KEY_UP, 3},
    {"xterm", "\x1BOD", Key, KEY_LEFT, 3},
    {"xterm", "\x1B[H", Key, KEY_HOME, 3},
    {"xterm", "\x1B[F", Key, KEY_END, 3},
    {"xterm", "\x1BOH", Key, KEY_HOME, 3},
    {"xterm", "\x1BOF", Key, KEY_END, 3},
    {"xterm", "\x1B[1~", Key, KEY_HOME, 4},
    {"xterm", "\x1B[2~", Key, KEY_INSERT, 4},
    {"xterm", "\x1B[3~", Key, KEY_DELETE, 4},
    {"xterm", "\x1B[4~", Key, KEY_END, 4},
    {"xterm", "\x1B[5~", Key, KEY_PAGE_UP, 4},
    {"xterm", "\x1B[6~", Key, KEY_PAGE_DOWN, 4},
    {"xterm", "\x1B[7~", Key, KEY_HOME, 4},
    {"xterm", "\x1B[8~", Key, KEY_END, 4},
    {"xterm", "\x1BOP", Key, F(1), 3},
    {"xterm", "\x1BOQ", Key, F(2), 3},
    {"xterm", "\x1BOR", Key, F(3), 3},
    {"xterm", "\x1BOS", Key, F(4), 3},
    {"xterm", "\x1B[15~", Key, F(5), 5},
    {"xterm", "\x1B[17~", Key, F(6), 5},
    {"xterm", "\x1B[18~", Key, F(7), 5},
    {"xterm", "\x1B[19~", Key, F(8), 5},
    {"xterm", "\x1B[20~", Key, F(9), 5},
    {"xterm", "\x1B[21~", Key, F(10), 5},
    {"xterm", "\x1B[Z", Key, KEY_SHIFT_TAB, 3},
    {"xterm", "\x1B[23~", Key, KEY_F11, 5},
    {"xterm", "\x1B[24~", Key, KEY_F12, 5},
    // Modifiers of every kind are in their own table below; here their odd forms.
    {"xterm", "\x1B[;5A", Key, 0x8D00, 5},
    {"xterm", "\x1B[1;1A", Key, KEY_UP, 6},
    {"xterm", "\x1B[1;5R", Key, 0x6000, 6},
    {"xterm", "\x1B[24;5~x", Key, 0x8A00, 7},
    {"xterm", "\x1BO5A", Key, 0x8D00, 4},
    {"xterm", "\x1BO2P", Key, 0x5400, 4},
    {"xterm", "\x1BO3D", Key, 0x9B00, 4},
    {"xterm", "\x1BO1;5B", Key, 0x9100, 6},
    {"xterm", "\x1B[1;10A", Key, 0x9800, 7},  // Meta is Alt
    {"xterm", "\x1B[1;0A", Skip, 0, 6},
    {"xterm", "\x1B[1;17A", Skip, 0, 7},
    {"xterm", "\x1B[1;5;2A", Skip, 0, 8},
    {"xterm", "\x1B[1:5A", Skip, 0, 6},
    {"xterm", "\x1B[2;5A", Skip, 0, 6},
    // Keys of no BIOS code and terminal replies are skipped whole.
    {"xterm", "\x1B[16~", Skip, 0, 5},
    {"xterm", "\x1B[22~", Skip, 0, 5},
    {"xterm", "\x1B[27~", Skip, 0, 5},
    {"xterm", "\x1B[35~", Skip, 0, 5},
    {"xterm", "\x1B[?25;2$y", Skip, 0, 9},
    {"xterm", "\x1B[?25;1$yx", Skip, 0, 9},
    {"xterm", "\x1B[200~", Skip, 0, 6},
    {"xterm", "\x1B[E", Skip, 0, 3},
    {"xterm", "\x1BOE", Skip, 0, 3},
    {"xterm", "\x1B[~", Skip, 0, 3},
    {"xterm", "\x1B[24;80R", Skip, 0, 8},
    {"xterm", "\x1B[?1;2c", Skip, 0, 7},
    {"xterm", "\x1B[>1A", Skip, 0, 5},
    {"xterm", "\x1B[ @", Skip, 0, 4},
    {"xterm", "\x1B[99999999999999999999~", Skip, 0, 23},
    // A byte that cannot be in a sequence breaks it off and is read on its own.
    {"xterm", "\x1B[1;\x01", Skip, 0, 4},
    {"xterm", "\x1B[\x1B[A", Skip, 0, 2},
    {"xterm", "\x1BO\x7F", Skip, 0, 2},
    {"xterm", "\x1B[1\xC3\xA9", Skip, 0, 3},
    {"xterm", "\x1B[1;5", NeedMore, 0, 0},
    {"xterm", "\x1B[1;5", Skip, 0, 5, true},

    {"VT100", "\x1BOA", Key, KEY_UP, 3},
    {"VT100", "\x1BOB", Key, KEY_DOWN, 3},
    {"VT100", "\x1BOC", Key, KEY_RIGHT, 3},
    {"VT100", "\x1BOD", Key, KEY_LEFT, 3},
    {"VT100", "\x1BOP", Key, F(1), 3},
    {"VT100", "\x1BOQ", Key, F(2), 3},
    {"VT100", "\x1BOR", Key, F(3), 3},
    {"VT100", "\x1BOS", Key, F(4), 3},
    {"VT100", "\x1B[A", Key, KEY_UP, 3},
    {"VT100", "\x1BO", NeedMore, 0, 0},
    {"VT100", "\x1BO", Skip, 0, 2, true},

    {"Linux console", "\x1B[[A", Key, F(1), 4},
    {"Linux console", "\x1B[[B", Key, F(2), 4},
    {"Linux console", "\x1B[[C", Key, F(3), 4},
    {"Linux console", "\x1B[[D", Key, F(4), 4},
    {"Linux console", "\x1B[[E", Key, F(5), 4},
    {"Linux console", "\x1B[1~", Key, KEY_HOME, 4},
    {"Linux console", "\x1B[4~", Key, KEY_END, 4},
    {"Linux console", "\x1B[2~", Key, KEY_INSERT, 4},
    {"Linux console", "\x1B[3~", Key, KEY_DELETE, 4},
    {"Linux console", "\x1B[5~", Key, KEY_PAGE_UP, 4},
    {"Linux console", "\x1B[6~", Key, KEY_PAGE_DOWN, 4},
    {"Linux console", "\x1B[17~", Key, F(6), 5},
    {"Linux console", "\x1B[21~", Key, F(10), 5},
    // Shift+F1-F10 are F11-F20.
    {"Linux console", "\x1B[23~", Key, KEY_F11, 5},
    {"Linux console", "\x1B[25~", Key, 0x5600, 5},
    {"Linux console", "\x1B[26~", Key, 0x5700, 5},
    {"Linux console", "\x1B[28~", Key, 0x5800, 5},
    {"Linux console", "\x1B[29~", Key, 0x5900, 5},
    {"Linux console", "\x1B[31~", Key, 0x5A00, 5},
    {"Linux console", "\x1B[32~", Key, 0x5B00, 5},
    {"Linux console", "\x1B[33~", Key, 0x5C00, 5},
    {"Linux console", "\x1B[34~", Key, 0x5D00, 5},
    {"Linux console", "\x1B\x1B[[A", Key, 0x6800, 5},
    {"Linux console",
     "\x1B"
     "a",
     Key, 0x1E00, 2},
    {"Linux console", "\x1B[[F", Skip, 0, 4},
    {"Linux console", "\x1B[[\x01", Skip, 0, 3},
    {"Linux console", "\x1B[[", NeedMore, 0, 0},
    {"Linux console", "\x1B[[", Skip, 0, 3, true},

    {"rxvt", "\x1B[11~", Key, F(1), 5},
    {"rxvt", "\x1B[12~", Key, F(2), 5},
    {"rxvt", "\x1B[13~", Key, F(3), 5},
    {"rxvt", "\x1B[14~", Key, F(4), 5},
    {"rxvt", "\x1B[7~", Key, KEY_HOME, 4},
    {"rxvt", "\x1B[8~", Key, KEY_END, 4},
    // Shift+arrows (no BIOS code of their own), Ctrl+arrows.
    {"rxvt", "\x1B[a", Key, KEY_UP, 3},
    {"rxvt", "\x1B[b", Key, KEY_DOWN, 3},
    {"rxvt", "\x1B[c", Key, KEY_RIGHT, 3},
    {"rxvt", "\x1B[d", Key, KEY_LEFT, 3},
    {"rxvt", "\x1BOa", Key, 0x8D00, 3},
    {"rxvt", "\x1BOb", Key, 0x9100, 3},
    {"rxvt", "\x1BOc", Key, 0x7400, 3},
    {"rxvt", "\x1BOd", Key, 0x7300, 3},
    // Shift, Ctrl and both on numbered keys: '$', '^' and '@'.
    {"rxvt", "\x1B[3$", Key, KEY_DELETE, 4},
    {"rxvt", "\x1B[3$x", Key, KEY_DELETE, 4},
    {"rxvt", "\x1B[7$", Key, KEY_HOME, 4},
    {"rxvt", "\x1B[7^", Key, 0x7700, 4},
    {"rxvt", "\x1B[8^", Key, 0x7500, 4},
    {"rxvt", "\x1B[5^", Key, 0x8400, 4},
    {"rxvt", "\x1B[6^", Key, 0x7600, 4},
    {"rxvt", "\x1B[2^", Key, 0x9200, 4},
    {"rxvt", "\x1B[2@", Key, 0x9200, 4},
    {"rxvt", "\x1B[3^", Key, 0x9300, 4},
    {"rxvt", "\x1B[11^", Key, 0x5E00, 5},
    {"rxvt", "\x1B[21^", Key, 0x6700, 5},
    {"rxvt", "\x1B[23^", Key, 0x8900, 5},
    {"rxvt", "\x1B[24@", Key, 0x8A00, 5},
    {"rxvt", "\x1B[23$", Key, 0x8700, 5},
    {"rxvt", "\x1B[24$", Key, 0x8800, 5},
    {"rxvt", "\x1B[25^", Key, 0x6000, 5},  // Ctrl+Shift+F3: Ctrl decides
    {"rxvt", "\x1B[34@", Key, 0x6700, 5},
    {"rxvt", "\x1B[5", NeedMore, 0, 0},

    {"UTF-8", "\xC3\xA9", Key, 0x0082, 2},
    {"UTF-8", "\xC3\xBC", Key, 0x0081, 2},
    {"UTF-8", "\xC3\x9F", Key, 0x00E1, 2},
    {"UTF-8", "\xC2\xA0", Key, 0x00FF, 2},
    {"UTF-8", "\xE2\x96\x91", Key, 0x00B0, 3},
    {"UTF-8", "\xE2\x98\xBA", Key, 0x0001, 3},
    {"UTF-8", "\xC3\xA9x", Key, 0x0082, 2},
    {"UTF-8", "\xE2\x82\xAC", Skip, 0, 3},
    {"UTF-8", "\xF0\x9F\x98\x80", Skip, 0, 4},
    {"UTF-8", "\xC3", NeedMore, 0, 0},
    {"UTF-8", "\xF0\x9F\x98", NeedMore, 0, 0},
    {"UTF-8", "\xF0\x9F\x98", Skip, 0, 3, true},
    {"UTF-8", "\xA9", Skip, 0, 1},
    {"UTF-8", "\xFF", Skip, 0, 1},
    {"UTF-8", "\xC0\xAF", Skip, 0, 1},
    {"UTF-8", "\xE0\x80\xAF", Skip, 0, 1},
    {"UTF-8", "\xED\xA0\x80", Skip, 0, 1},
    {"UTF-8", "\xF4\x90\x80\x80", Skip, 0, 1},
    {"UTF-8",
     "\xC3"
     "a",
     Skip, 0, 1},
    {"UTF-8",
     "\xE2\x96"
     "a",
     Skip, 0, 2},
    {"UTF-8", "\xE2\x96\x1B", Skip, 0, 2},
};

TEST(DecodeKey, DecodesEachTerminalsBytes) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.terminal) + ": " + hex(c.bytes) + (c.noMoreInput ? "(no more input)" : ""));
        EXPECT_EQ(describe(decode(c.bytes, c.noMoreInput)), describe({c.status, c.key, c.consumed}));
    }
}

// The BIOS's codes for each key with Shift, Ctrl and Alt (enhanced keyboard
// service), and the sequence xterm sends for it with a modifier parameter.
struct ModifiedKey {
    const char* name;
    std::string_view before;  // the sequence up to its modifier parameter
    char final;
    KeyCode plain, shift, ctrl, alt;
};

const ModifiedKey MODIFIED_KEYS[] = {
    {"Up", "\x1B[1;", 'A', 0x4800, 0x4800, 0x8D00, 0x9800},
    {"Down", "\x1B[1;", 'B', 0x5000, 0x5000, 0x9100, 0xA000},
    {"Right", "\x1B[1;", 'C', 0x4D00, 0x4D00, 0x7400, 0x9D00},
    {"Left", "\x1B[1;", 'D', 0x4B00, 0x4B00, 0x7300, 0x9B00},
    {"Home", "\x1B[1;", 'H', 0x4700, 0x4700, 0x7700, 0x9700},
    {"End", "\x1B[1;", 'F', 0x4F00, 0x4F00, 0x7500, 0x9F00},
    {"Insert", "\x1B[2;", '~', 0x5200, 0x5200, 0x9200, 0xA200},
    {"Delete", "\x1B[3;", '~', 0x5300, 0x5300, 0x9300, 0xA300},
    {"PgUp", "\x1B[5;", '~', 0x4900, 0x4900, 0x8400, 0x9900},
    {"PgDn", "\x1B[6;", '~', 0x5100, 0x5100, 0x7600, 0xA100},
    {"F1", "\x1B[1;", 'P', 0x3B00, 0x5400, 0x5E00, 0x6800},
    {"F2", "\x1B[1;", 'Q', 0x3C00, 0x5500, 0x5F00, 0x6900},
    {"F3", "\x1B[1;", 'R', 0x3D00, 0x5600, 0x6000, 0x6A00},
    {"F4", "\x1B[1;", 'S', 0x3E00, 0x5700, 0x6100, 0x6B00},
    {"F5", "\x1B[15;", '~', 0x3F00, 0x5800, 0x6200, 0x6C00},
    {"F6", "\x1B[17;", '~', 0x4000, 0x5900, 0x6300, 0x6D00},
    {"F7", "\x1B[18;", '~', 0x4100, 0x5A00, 0x6400, 0x6E00},
    {"F8", "\x1B[19;", '~', 0x4200, 0x5B00, 0x6500, 0x6F00},
    {"F9", "\x1B[20;", '~', 0x4300, 0x5C00, 0x6600, 0x7000},
    {"F10", "\x1B[21;", '~', 0x4400, 0x5D00, 0x6700, 0x7100},
    {"F11", "\x1B[23;", '~', 0x8500, 0x8700, 0x8900, 0x8B00},
    {"F12", "\x1B[24;", '~', 0x8600, 0x8800, 0x8A00, 0x8C00},
};

// Every modifier parameter xterm sends (2-16: 1 + Shift 1, Alt 2, Ctrl 4,
// Meta 8) on every key; Alt (or Meta) decides over Ctrl, Ctrl over Shift.
TEST(DecodeKey, XtermModifiersGiveTheBiosCodes) {
    for (const ModifiedKey& k : MODIFIED_KEYS) {
        for (int parameter = 1; parameter <= 16; ++parameter) {
            const int bits = parameter - 1;
            const KeyCode expected = (bits & 2) || (bits & 8) ? k.alt
                                     : (bits & 4)             ? k.ctrl
                                     : (bits & 1)             ? k.shift
                                                              : k.plain;
            const std::string bytes = std::string(k.before) + std::to_string(parameter) + k.final;
            SCOPED_TRACE(std::string(k.name) + " " + hex(bytes));
            EXPECT_EQ(describe(decode(bytes)), describe({Key, expected, bytes.size()}));
        }
    }
}

// Alt as ESC before the sequence gives the same codes as xterm's parameter.
TEST(DecodeKey, EscBeforeAKeyIsAlt) {
    for (const ModifiedKey& k : MODIFIED_KEYS) {
        for (const char* modifier : {"", "2", "5"}) {
            std::string bytes = std::string(k.before) + modifier + k.final;
            if (*modifier == '\0') bytes.erase(bytes.size() - 2, 1);  // the plain form, without ';'
            const std::string withAlt = "\x1B" + bytes;
            SCOPED_TRACE(std::string(k.name) + " " + hex(withAlt));
            EXPECT_EQ(describe(decode(withAlt)), describe({Key, k.alt, withAlt.size()}));
        }
    }
}

// Every key of several bytes may arrive split over reads.
TEST(DecodeKey, PrefixOfAKeyWaitsOrIsDroppedAtTheEnd) {
    for (const Case& c : CASES) {
        if (c.status != Key || c.consumed != c.bytes.size()) continue;
        for (std::size_t length = 1; length < c.bytes.size(); ++length) {
            const std::string_view prefix = c.bytes.substr(0, length);
            SCOPED_TRACE(std::string(c.terminal) + ": " + hex(prefix));
            EXPECT_EQ(describe(decode(prefix)), describe({NeedMore, 0, 0}));
            // Esc, and Alt+Esc before a sequence, are keys of their own.
            const DecodedKey atEnd = prefix == "\x1B"       ? DecodedKey{Key, KEY_ESCAPE, 1}
                                     : prefix == "\x1B\x1B" ? DecodedKey{Key, 0x0100, 2}
                                                            : DecodedKey{Skip, 0, length};
            EXPECT_EQ(describe(decode(prefix, true)), describe(atEnd));
        }
    }
}

// Reads the stream in chunks, as a terminal reader would, and decodes every key.
std::vector<KeyCode> decodeStream(std::string_view stream, std::size_t chunk) {
    std::vector<KeyCode> keys;
    std::string pending;
    std::size_t fed = 0;
    for (std::size_t round = 0; round < 4 * stream.size() + 4; ++round) {
        const bool noMoreInput = fed == stream.size();
        const DecodedKey result = decode(pending, noMoreInput);
        if (result.status == NeedMore) {
            if (noMoreInput) return keys;
            pending.append(stream.substr(fed, chunk));
            fed = std::min(fed + chunk, stream.size());
            continue;
        }
        if (result.status == Key) keys.push_back(result.key);
        pending.erase(0, result.consumed);
    }
    ADD_FAILURE() << "the decoder made no progress";
    return keys;
}

TEST(DecodeKey, DecodesAStreamOfKeysInOrderWhateverTheReads) {
    struct Piece {
        std::string_view bytes;
        std::vector<KeyCode> keys;
    };
    const std::vector<Piece> pieces = {
        {"Hi", {0x2348, 0x1769}},
        {"\x1B[A", {KEY_UP}},
        {"\x1BOB", {KEY_DOWN}},
        {"\x1B[1;5C", {0x7400}},
        {"\n\r", {0x240A, KEY_ENTER}},
        {"\x1B[[E", {F(5)}},
        {"\x1B[200~", {}},
        {"\xC3\xA9", {0x0082}},
        {"\x1B[21~", {F(10)}},
        {"\xE2\x82\xAC", {}},
        {"\x1Bq", {0x1000}},
        {"\x1B\x1B[1;5D", {0x9B00}},
        {"\x1B[5^", {0x8400}},
        {"\x1B[?25;2$y", {}},
        {"\x1B[3$", {KEY_DELETE}},
        {"\x1B[1;\r", {KEY_ENTER}},
        {"\xFF\xC3", {}},
        {"\x7F\x1BOP", {KEY_BACKSPACE, F(1)}},
        {"\x1B[11~\x1B[6~", {F(1), KEY_PAGE_DOWN}},
        {"\x1B[?1;2c", {}},
        {"\x1B\x1B", {0x0100}},
    };
    std::string stream;
    std::vector<KeyCode> expected;
    for (int repeat = 0; repeat < 3; ++repeat) {
        for (const Piece& piece : pieces) {
            stream += piece.bytes;
            expected.insert(expected.end(), piece.keys.begin(), piece.keys.end());
        }
    }
    for (std::size_t chunk = 1; chunk <= 9; ++chunk) {
        SCOPED_TRACE("reads of " + std::to_string(chunk) + " bytes");
        EXPECT_EQ(decodeStream(stream, chunk), expected);
    }
}

TEST(DecodeKey, LongSequencesNeverAskForMoreThanTheBufferHolds) {
    const std::string longest = "\x1B[" + std::string(26, '0') + "1;5A";
    ASSERT_EQ(longest.size(), console::MAX_KEY_SEQUENCE);
    EXPECT_EQ(describe(decode(longest)), describe({Key, 0x8D00, console::MAX_KEY_SEQUENCE}));
    EXPECT_EQ(describe(decode("\x1B" + longest)), describe({Skip, 0, console::MAX_KEY_SEQUENCE}));
    const std::string longestWithAlt = "\x1B\x1B[" + std::string(25, '0') + "1;5A";
    EXPECT_EQ(describe(decode(longestWithAlt)), describe({Key, 0x9800, console::MAX_KEY_SEQUENCE}));

    for (const std::string introducer : {"\x1B[", "\x1B\x1B["}) {
        const std::string endless = introducer + std::string(200, '1');
        SCOPED_TRACE(hex(introducer));
        for (std::size_t length = console::MAX_KEY_SEQUENCE; length <= endless.size(); ++length) {
            SCOPED_TRACE(length);
            EXPECT_EQ(describe(decode(endless.substr(0, length))), describe({Skip, 0, console::MAX_KEY_SEQUENCE}));
        }
        EXPECT_EQ(describe(decode(endless.substr(0, console::MAX_KEY_SEQUENCE - 1))), describe({NeedMore, 0, 0}));
    }
}

// What any input must give: progress within the input, and NeedMore only
// while the input is short and may still grow.
void expectSane(const std::vector<std::uint8_t>& bytes, bool noMoreInput) {
    const DecodedKey result = console::decodeKey(bytes, noMoreInput);
    if (result.status == NeedMore) {
        ASSERT_TRUE(bytes.empty() || !noMoreInput) << hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        ASSERT_LT(bytes.size(), console::MAX_KEY_SEQUENCE);
        ASSERT_EQ(result.consumed, 0u);
    } else {
        ASSERT_GE(result.consumed, 1u);
        ASSERT_LE(result.consumed, bytes.size());
    }
    if (result.status != Key) {
        ASSERT_EQ(result.key, 0);
    }
}

TEST(DecodeKey, AnyShortInputDecodesSanely) {
    const std::string alphabet = "\x1B[O15;~$APRd? x\r\x7F\x80\x96\xBF\xC3\xE2\xF0\xF4\xFF\x01"s + '\0';
    std::vector<std::size_t> digits;
    for (std::size_t length = 0; length <= 4; ++length) {
        digits.assign(length, 0);
        std::vector<std::uint8_t> bytes;
        for (bool more = true; more;) {
            bytes.clear();
            for (const std::size_t digit : digits) bytes.push_back(static_cast<std::uint8_t>(alphabet[digit]));
            expectSane(bytes, false);
            expectSane(bytes, true);
            if (testing::Test::HasFatalFailure()) return;
            more = false;
            for (std::size_t i = 0; i < length && !more; ++i) {
                more = ++digits[i] < alphabet.size();
                if (!more) digits[i] = 0;
            }
        }
    }
}

TEST(DecodeKey, RandomInputDecodesSanely) {
    std::mt19937 random(437);
    const std::string favoured = "\x1B[O;1~\xC3\xE2";
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> bytes(random() % 80);
        for (std::uint8_t& byte : bytes) {
            byte = random() % 2 ? static_cast<std::uint8_t>(favoured[random() % favoured.size()])
                                : static_cast<std::uint8_t>(random());
        }
        expectSane(bytes, round % 2 == 0);
        if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace

// ---- console key events ----

namespace {

struct ConsoleCase {
    console::ConsoleKeyEvent event;
    std::optional<KeyCode> expected;
    const char* terminalBytes;  // the same key from a terminal, or nullptr
};

}  // namespace

TEST(BiosKeyOf, AConsoleKeyGivesTheCodeTheTerminalDecoderGivesForIt) {
    const ConsoleCase cases[] = {
        {{0x48, 0, false, false, false}, 0x4800, "\x1b[A"},
        {{0x48, 0, true, false, false}, 0x4800, "\x1b[1;2A"},
        {{0x48, 0, false, true, false}, 0x8D00, "\x1b[1;5A"},
        {{0x48, 0, false, false, true}, 0x9800, "\x1b[1;3A"},
        {{0x53, 0, false, true, false}, 0x9300, "\x1b[3;5~"},
        {{0x3B, 0, false, true, false}, 0x5E00, "\x1b[1;5P"},
        {{0x57, 0, false, false, false}, 0x8500, "\x1b[23~"},
        {{0x58, 0, true, false, false}, 0x8800, "\x1b[24;2~"},
        {{0x1C, 0x0D, false, false, false}, 0x1C0D, "\r"},
        {{0x0E, 0x08, false, false, false}, 0x0E08, nullptr},
        {{0x01, 0x1B, false, false, false}, 0x011B, nullptr},
        {{0x0F, 0x09, true, false, false}, 0x0F00, "\x1b[Z"},
        {{0x1E, 'a', false, false, false}, 0x1E61, "a"},
        {{0x1E, 'A', true, false, false}, 0x1E41, "A"},
        {{0x1E, 0x01, false, true, false}, 0x1E01, "\x01"},
        {{0x2D, 'x', false, false, true}, 0x2D00, "\x1bx"},
        {{0x02, '1', false, false, true},
         0x7800,
         "\x1b"
         "1"},
        {{0x10, '@', false, true, true}, 0x1040, nullptr},        // AltGr+Q on a German keyboard
        {{0x00, 0x82, false, false, false}, 0x0082, "\xc3\xa9"},  // typed by code: no key of its own
        {{0x2A, 0, true, false, false}, std::nullopt, nullptr},   // Shift alone
        {{0x1D, 0, false, true, false}, std::nullopt, nullptr},   // Ctrl alone
        {{0x45, 0, false, false, false}, std::nullopt, nullptr},  // Num Lock
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "scan " << int(c.event.scanCode) << " character " << int(c.event.character));
        EXPECT_EQ(console::biosKeyOf(c.event), c.expected);
        if (c.terminalBytes == nullptr) continue;
        const DecodedKey fromTerminal = decode(c.terminalBytes, true);
        ASSERT_EQ(fromTerminal.status, Key);
        EXPECT_EQ(fromTerminal.key, c.expected);
    }
}
