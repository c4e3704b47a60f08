#include "processor/plain_sequences.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using karven::PlainSequences;

constexpr std::size_t BLOCK = PlainSequences::BLOCK;

bool isParameter(char c) { return (c >= '0' && c <= '9') || c == ';' || c == '=' || c == '?'; }
bool isPlainFinal(char c) { return c == '\0' || std::string_view("ABCDHfFmhlnJKsu").find(c) != std::string_view::npos; }
bool movesCursor(char c) { return std::string_view("ABCDHfF").find(c) != std::string_view::npos; }

// Offsets of the final bytes, by kind.
struct Found {
    std::vector<std::size_t> starts;  // where parameters begin
    std::vector<std::size_t> colours;
    std::vector<std::size_t> cursor;
    std::vector<std::size_t> looking;
    std::size_t length;
};

// Sequence by sequence, as the definition reads: only whole blocks are
// looked at, and a sequence that is not plain, not whole in them, or whose
// parameters fill a whole block, ends the stretch at its ESC.
Found plainByDefinition(std::string_view bytes) {
    const std::size_t limit = bytes.size() / BLOCK * BLOCK;
    Found found{{}, {}, {}, {}, 0};
    std::size_t at = 0;
    for (;;) {
        const std::size_t escape = bytes.find('\x1b', at);
        if (escape == std::string_view::npos || escape >= limit) {
            found.length = limit;
            return found;
        }
        found.length = escape;
        if (escape + 1 >= limit || bytes[escape + 1] != '[') return found;
        std::size_t final = escape + 2;
        while (final < limit && isParameter(bytes[final])) ++final;
        if (final >= limit || !isPlainFinal(bytes[final])) return found;
        const std::size_t nextBlock = (escape + 2) / BLOCK * BLOCK + BLOCK;
        if (final >= nextBlock + BLOCK) return found;  // parameters through a whole block
        found.starts.push_back(escape + 2);
        if (bytes[final] == 'm') found.colours.push_back(final);
        if (movesCursor(bytes[final])) found.cursor.push_back(final);
        if (std::string_view("JKsu").find(bytes[final]) != std::string_view::npos) found.looking.push_back(final);
        at = final + 1;
    }
}

// The offsets of a kind of final, below length.
std::vector<std::size_t> offsetsOf(const PlainSequences& found, std::uint64_t PlainSequences::Finals::*kind) {
    std::vector<std::size_t> offsets;
    for (std::size_t block = 0; block * BLOCK < found.length; ++block) {
        for (std::size_t bit = 0; bit < BLOCK; ++bit) {
            if ((found.blocks[block].*kind >> bit) & 1) offsets.push_back(block * BLOCK + bit);
        }
    }
    return offsets;
}

// Those before length.
std::vector<std::size_t> before(const std::vector<std::size_t>& offsets, std::size_t length) {
    std::vector<std::size_t> kept;
    for (std::size_t offset : offsets) {
        if (offset < length) kept.push_back(offset);
    }
    return kept;
}

// Each call as the definition reads, up to where the blocks fill up; then
// again from there, as the scanner calls it.
void expectAsDefined(std::string_view bytes) {
    std::size_t from = 0;
    for (;;) {
        PlainSequences found;
        findPlainSequences(reinterpret_cast<const std::uint8_t*>(bytes.data()) + from, bytes.size() - from, found);
        const Found defined = plainByDefinition(bytes.substr(from));
        const std::vector<std::size_t> starts = offsetsOf(found, &PlainSequences::Finals::starts);
        const std::vector<std::size_t> colours = offsetsOf(found, &PlainSequences::Finals::colours);
        const std::vector<std::size_t> cursor = offsetsOf(found, &PlainSequences::Finals::cursor);
        const std::vector<std::size_t> looking = offsetsOf(found, &PlainSequences::Finals::looking);
        if (!found.full) {
            ASSERT_EQ(found.length, defined.length);
            ASSERT_EQ(before(starts, found.length), defined.starts);
            ASSERT_EQ(colours, defined.colours);
            ASSERT_EQ(cursor, defined.cursor);
            ASSERT_EQ(looking, defined.looking);
            return;
        }
        // at the last block, or at a sequence that reaches past it
        ASSERT_LE(found.length, PlainSequences::BLOCKS * BLOCK);
        ASSERT_GT(found.length, (PlainSequences::BLOCKS - 2) * BLOCK);
        ASSERT_LE(found.length, defined.length);
        ASSERT_EQ(before(starts, found.length), before(defined.starts, found.length));
        ASSERT_EQ(colours, before(defined.colours, found.length));
        ASSERT_EQ(cursor, before(defined.cursor, found.length));
        ASSERT_EQ(looking, before(defined.looking, found.length));
        from += found.length;
    }
}

std::string visible(std::string_view raw) {
    std::string out;
    for (char c : raw) out += c == '\x1b' ? std::string("\\e") : c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
}

// What ends a stretch, put at every place around the edges of a block, and
// the bytes ending anywhere after it: the same bytes must end it wherever
// they fall.
TEST(PlainSequences, WhatEndsAStretchEndsItAtEveryOffset) {
    const std::string_view enders[] = {
        "\x1b",        // ESC at the very end
        "\x1bx",       // ESC with no "["
        "\x1b\x1b[m",  // ESC, then a sequence
        "\x1b[12;",    // open
        "\x1b[12;4p",  // a final of another kind
        "\x1b[p",      // the same with no parameters
        "\x1b[5x",
        "\x1b[1\x1b[2m",   // ESC within the parameters
        "\x1b[1:2m",       // ":" is no parameter
        "\x1b[13;\"p\"p",  // a quote
        "\x1b[0;1;2;5;7;30;31;32;33;34;35;36;37;40;41;42;43;44;45;46;47;0;1;2;5;7;30;31;32;33;34;35;36;37;40;"
        "41;42;43;44;45;46;47;0;1;2;5;7;30;31;32;33;34;35;36;37;40;41;42;43;44;45;46;47;0;1;2;5;7;30;31;32;33m",
    };
    const std::string filler = "\xdb\xb0 \x1b[0;31;42m\x1b[C";
    for (std::string_view ender : enders) {
        for (std::size_t offset = 0; offset < 3 * BLOCK + 2; ++offset) {
            std::string raw;
            while (raw.size() + filler.size() <= offset) raw += filler;
            raw.resize(offset, 'x');
            raw += ender;
            raw += std::string(BLOCK + 2, 'x');
            SCOPED_TRACE(visible(raw.substr(0, offset + ender.size())));
            for (std::size_t size = offset; size <= raw.size(); ++size)
                expectAsDefined(std::string_view(raw).substr(0, size));
        }
    }
}

// Art-like bytes and random ones, whole and cut anywhere, many sequences at a
// time so that the finals fill up.
TEST(PlainSequences, StretchesAreFoundAsTheDefinitionReads) {
    static constexpr std::string_view PIECES[] = {"\x1b[0;1;31;44m",
                                                  "\x1b[12;40H",
                                                  "\x1b[C",
                                                  "\x1b[m",
                                                  "\x1b[?7h",
                                                  "\x1b[=5;?6H",
                                                  "\x1b[;;4H",
                                                  "\x1b[1;2;5;7;30;33;37;40;44;47;1;2;5;7;30;33;37;40;44;47m",
                                                  "\x1b[0;31m",
                                                  "\xdb\xdb\xb1",
                                                  " ",
                                                  "\r\n",
                                                  "x[",
                                                  "12;3m",
                                                  std::string_view("\x1b[\0", 3)};
    static constexpr std::string_view RARE[] = {"\x1b", "\x1b[", "\x1b[K", "\x1b[3;4x", "\"", "\x1b[1:m", "\x1b[p"};
    std::mt19937 random(1996);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(PIECES) - 1);
    std::uniform_int_distribution<std::size_t> pickRare(0, std::size(RARE) - 1);
    for (int round = 0; round < 400; ++round) {
        std::string raw;
        const std::size_t size = random() % 30000;
        const unsigned rareOneIn = round % 4 == 0 ? 100000 : 50 + random() % 3000;
        while (raw.size() < size) raw += random() % rareOneIn == 0 ? RARE[pickRare(random)] : PIECES[pick(random)];
        SCOPED_TRACE(round);
        expectAsDefined(raw);
        const std::size_t cut = raw.empty() ? 0 : random() % raw.size();
        expectAsDefined(std::string_view(raw).substr(cut));
    }
    std::uniform_int_distribution<int> anyOf(0, 7);
    for (int round = 0; round < 2000; ++round) {
        std::string raw(random() % 300, ' ');
        for (char& c : raw) c = "\x1b[;1m9?x"[anyOf(random)];
        SCOPED_TRACE(visible(raw));
        expectAsDefined(raw);
    }
}

TEST(PlainSequences, FillingUpStopsAtABlockAndGoesOn) {
    std::string block;  // 21 sequences to a block
    while (block.size() + 3 < BLOCK) block += "\x1b[C";
    block.resize(BLOCK, 'x');
    std::string raw;
    while (raw.size() < 3 * PlainSequences::BLOCKS * BLOCK) raw += block;
    PlainSequences found;
    findPlainSequences(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size(), found);
    EXPECT_TRUE(found.full);
    expectAsDefined(raw);
}

}  // namespace
