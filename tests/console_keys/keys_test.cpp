#include "console/keys.h"

#include <gtest/gtest.h>

#include <cstdio>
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
    {"plain", "\n", Key, KEY_ENTER, 1},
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
    // Alt+key is Esc, then the key.
    {"plain", "\x1Bx", Key, KEY_ESCAPE, 1},
    {"plain", "\x1B\r", Key, KEY_ESCAPE, 1},
    {"plain", "\x1B\x1B[A", Key, KEY_ESCAPE, 1},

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
    // Modifiers are dropped.
    {"xterm", "\x1B[1;5A", Key, KEY_UP, 6},
    {"xterm", "\x1B[1;2D", Key, KEY_LEFT, 6},
    {"xterm", "\x1B[1;3H", Key, KEY_HOME, 6},
    {"xterm", "\x1B[1;2P", Key, F(1), 6},
    {"xterm", "\x1B[1;5R", Key, F(3), 6},
    {"xterm", "\x1B[3;5~", Key, KEY_DELETE, 6},
    {"xterm", "\x1B[21;2~", Key, F(10), 7},
    {"xterm", "\x1BO5A", Key, KEY_UP, 4},
    {"xterm", "\x1BO2P", Key, F(1), 4},
    // Keys of no BIOS code and terminal replies are skipped whole.
    {"xterm", "\x1B[23~", Skip, 0, 5},
    {"xterm", "\x1B[24;5~x", Skip, 0, 7},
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
    {"rxvt", "\x1B[a", Key, KEY_UP, 3},
    {"rxvt", "\x1BOd", Key, KEY_LEFT, 3},
    {"rxvt", "\x1B[3$", Key, KEY_DELETE, 4},
    {"rxvt", "\x1B[5^", Key, KEY_PAGE_UP, 4},
    {"rxvt", "\x1B[2@", Key, KEY_INSERT, 4},
    {"rxvt", "\x1B[3$x", Key, KEY_DELETE, 4},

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
    {"UTF-8", "\xC3" "a", Skip, 0, 1},
    {"UTF-8", "\xE2\x96" "a", Skip, 0, 2},
    {"UTF-8", "\xE2\x96\x1B", Skip, 0, 2},
};

TEST(DecodeKey, DecodesEachTerminalsBytes) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.terminal) + ": " + hex(c.bytes) + (c.noMoreInput ? "(no more input)" : ""));
        EXPECT_EQ(describe(decode(c.bytes, c.noMoreInput)), describe({c.status, c.key, c.consumed}));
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
            const DecodedKey atEnd = prefix == "\x1B" ? DecodedKey{Key, KEY_ESCAPE, 1} : DecodedKey{Skip, 0, length};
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
        {"\x1B[1;5C", {KEY_RIGHT}},
        {"\x1B[[E", {F(5)}},
        {"\x1B[200~", {}},
        {"\xC3\xA9", {0x0082}},
        {"\x1B[21~", {F(10)}},
        {"\xE2\x82\xAC", {}},
        {"\x1Bq", {KEY_ESCAPE, 0x1071}},
        {"\x1B[3$", {KEY_DELETE}},
        {"\x1B[1;\r", {KEY_ENTER}},
        {"\xFF\xC3", {}},
        {"\x7F\x1BOP", {KEY_BACKSPACE, F(1)}},
        {"\x1B[11~\x1B[6~", {F(1), KEY_PAGE_DOWN}},
        {"\x1B[?1;2c", {}},
        {"\x1B\x1B", {KEY_ESCAPE, KEY_ESCAPE}},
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
    const std::string longest = "\x1B[1" + std::string(14, ';') + std::string(14, '1') + "A";
    ASSERT_EQ(longest.size(), console::MAX_KEY_SEQUENCE);
    EXPECT_EQ(describe(decode(longest)), describe({Key, KEY_UP, console::MAX_KEY_SEQUENCE}));

    const std::string endless = "\x1B[" + std::string(200, '1');
    for (std::size_t length = console::MAX_KEY_SEQUENCE; length <= endless.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(describe(decode(endless.substr(0, length))), describe({Skip, 0, console::MAX_KEY_SEQUENCE}));
    }
    EXPECT_EQ(describe(decode(endless.substr(0, console::MAX_KEY_SEQUENCE - 1))), describe({NeedMore, 0, 0}));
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
