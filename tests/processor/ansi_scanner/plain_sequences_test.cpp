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

constexpr std::array<bool, 256> ACCEPTED = [] {
    std::array<bool, 256> accepted{};
    for (char c : std::string_view("mHC")) accepted[static_cast<std::uint8_t>(c)] = true;
    accepted[0] = true;
    return accepted;
}();

bool isParameter(char c) { return (c >= '0' && c <= '9') || c == ';' || c == '=' || c == '?'; }

struct Found {
    std::vector<std::size_t> finals;
    std::size_t length;
};

// Sequence by sequence, as the definition reads: only whole blocks are
// looked at, and a sequence that is not plain, or not whole in them, ends
// the stretch at its ESC.
Found plainByDefinition(std::string_view bytes) {
    const std::size_t limit = bytes.size() / BLOCK * BLOCK;
    Found found{{}, 0};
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
        if (final >= limit || !ACCEPTED[static_cast<std::uint8_t>(bytes[final])]) return found;
        found.finals.push_back(final);
        at = final + 1;
    }
}

// Each call as the definition reads, up to where the finals fill up; then
// again from there, as the scanner calls it.
void expectAsDefined(std::string_view bytes) {
    std::size_t from = 0;
    for (;;) {
        PlainSequences found;
        findPlainSequences(reinterpret_cast<const std::uint8_t*>(bytes.data()) + from, bytes.size() - from, ACCEPTED,
                           found);
        const Found defined = plainByDefinition(bytes.substr(from));
        ASSERT_LE(found.count, defined.finals.size());
        const std::vector<std::size_t> got(found.finals.begin(), found.finals.begin() + found.count);
        ASSERT_EQ(got, std::vector<std::size_t>(defined.finals.begin(), defined.finals.begin() + found.count));
        if (!found.full) {
            ASSERT_EQ(found.count, defined.finals.size());
            ASSERT_EQ(found.length, defined.length);
            return;
        }
        ASSERT_GT(found.count + BLOCK, PlainSequences::CAPACITY);
        ASSERT_LE(found.length, defined.length);
        if (found.count < defined.finals.size()) {
            ASSERT_GT(defined.finals[found.count], found.length);
        }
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
        "\x1b",            // ESC at the very end
        "\x1bx",           // ESC with no "["
        "\x1b\x1b[m",      // ESC, then a sequence
        "\x1b[12;",        // open
        "\x1b[12;4K",      // a final not accepted
        "\x1b[K",          // the same with no parameters
        "\x1b[1\x1b[2m",   // ESC within the parameters
        "\x1b[1:2m",       // ":" is no parameter
        "\x1b[13;\"p\"p",  // a quote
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
    static constexpr std::string_view RARE[] = {"\x1b", "\x1b[", "\x1b[K", "\x1b[3;4x", "\"", "\x1b[1:m"};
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
    while (block.size() + 3 < BLOCK) block += "\x1b[m";
    block.resize(BLOCK, 'x');
    std::string raw;
    while (raw.size() < 40 * BLOCK) raw += block;
    PlainSequences found;
    findPlainSequences(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size(), ACCEPTED, found);
    EXPECT_TRUE(found.full);
    EXPECT_EQ(found.length % BLOCK, 0u);
    expectAsDefined(raw);
}

}  // namespace
