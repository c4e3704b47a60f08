// The decoders of shrink, reduce and implode on streams written bit by bit
// here, each showing one rule of its method, and on hostile input.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "old_methods.h"

namespace {

using archive::old_methods::ByteInput;
using archive::old_methods::ByteOutput;
using archive::old_methods::ImplodeSettings;
using archive::old_methods::Outcome;

class BitWriter {
public:
    BitWriter& put(uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (count_ % 8));
            ++count_;
        }
        return *this;
    }
    // A Shannon-Fano code, sent from its top bit.
    BitWriter& code(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) put((value >> i) & 1, 1);
        return *this;
    }
    BitWriter& text(std::string_view bytes) {
        for (char c : bytes) put(static_cast<uint8_t>(c), 8);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

// Hands the data over a few bytes at a time, so every refill is exercised.
class PieceInput final : public ByteInput {
public:
    explicit PieceInput(const std::vector<uint8_t>& data) : data_(data) {}
    size_t read(std::span<uint8_t> into) override {
        const size_t n = std::min({into.size(), data_.size() - at_, size_t{7}});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
        at_ += n;
        return n;
    }

private:
    const std::vector<uint8_t>& data_;
    size_t at_ = 0;
};

class StringOutput final : public ByteOutput {
public:
    explicit StringOutput(size_t refuseAfter = SIZE_MAX) : refuseAfter_(refuseAfter) {}
    bool write(std::span<const uint8_t> bytes) override {
        if (text.size() + bytes.size() > refuseAfter_) return false;
        text.append(bytes.begin(), bytes.end());
        return true;
    }
    std::string text;

private:
    size_t refuseAfter_;
};

using Decoder = std::function<Outcome(ByteInput&, ByteOutput&, uint64_t)>;

struct Decoded {
    Outcome outcome;
    std::string text;
};

Decoded decode(const Decoder& decoder, const std::vector<uint8_t>& data, uint64_t size) {
    PieceInput in{data};
    StringOutput out;
    const Outcome outcome = decoder(in, out, size);
    return {outcome, out.text};
}

Outcome unshrink(ByteInput& in, ByteOutput& out, uint64_t size) {
    return archive::old_methods::unshrink(in, out, size);
}

Decoder unreduce(int factor) {
    return [factor](ByteInput& in, ByteOutput& out, uint64_t size) {
        return archive::old_methods::unreduce(in, out, size, factor);
    };
}

Decoder explode(bool bigDictionary, bool literalTree) {
    return [=](ByteInput& in, ByteOutput& out, uint64_t size) {
        return archive::old_methods::explode(in, out, size, ImplodeSettings{bigDictionary, literalTree});
    };
}

// --- shrink ---

BitWriter& shrinkCodes(BitWriter& bits, std::initializer_list<uint32_t> codes, unsigned width = 9) {
    for (uint32_t code : codes) bits.put(code, width);
    return bits;
}

TEST(Unshrink, NewCodesWidthsAndTheSelfReferringCode) {
    BitWriter bits;
    // 257 = AB; 258 = BA; 257 again; 256,1 widens; 259 = ABA; 260 is the
    // code being made (A + A).
    shrinkCodes(bits, {'A', 'B', 257, 256, 1});
    shrinkCodes(bits, {'A', 260}, 10);
    const std::string expected =
        "ABAB"
        "A"
        "AA";
    const Decoded got = decode(unshrink, bits.bytes(), expected.size());
    EXPECT_EQ(got.outcome, Outcome::Complete);
    EXPECT_EQ(got.text, expected);
}

TEST(Unshrink, PartialClearFreesOnlyCodesNothingExtends) {
    BitWriter bits;
    // 257 = AB, 258 = BA, 259 = ABC (so 257 is extended); the clear frees 258
    // and 259, and the next code made (CD) takes 258.
    shrinkCodes(bits, {'A', 'B', 257, 'C', 256, 2, 'D', 258, 257});
    const Decoded got = decode(unshrink, bits.bytes(), 10);
    EXPECT_EQ(got.outcome, Outcome::Complete);
    EXPECT_EQ(got.text, "ABABCDCDAB");
}

TEST(Unshrink, RefusesWhatNoEncoderSends) {
    const std::vector<std::vector<uint32_t>> cases = {
        {300},                                   // a first code that was never made
        {'A', 256, 3},                           // an unknown command
        {'A', 'B', 259},                         // a free code that is not the next one made
        {'A', 'B', 257, 'C', 256, 2, 'D', 260},  // a freed code
        {'A', 'B', 257, 256, 2, 'C', 257},       // 257 made from a freed code, itself: a loop
    };
    for (const auto& codes : cases) {
        BitWriter bits;
        for (uint32_t code : codes) bits.put(code, 9);
        EXPECT_EQ(decode(unshrink, bits.bytes(), 100).outcome, Outcome::BadData) << codes.size();
    }
    BitWriter tooWide;
    unsigned width = 9;
    for (; width <= 13; ++width) tooWide.put(256, width).put(1, width);
    EXPECT_EQ(decode(unshrink, tooWide.bytes(), 100).outcome, Outcome::BadData);
}

// --- reduce ---

// Every follower set empty but the one after `last`.
BitWriter reduceHeader(int last = -1, std::string_view followers = {}) {
    BitWriter bits;
    for (int set = 255; set >= 0; --set) {
        const bool chosen = set == last;
        bits.put(chosen ? static_cast<uint32_t>(followers.size()) : 0, 6);
        if (chosen) bits.text(followers);
    }
    return bits;
}

TEST(Unreduce, CopiesPerFactorAndEscapedDle) {
    struct Case {
        int factor;
        std::vector<uint8_t> middle;  // the bytes under the follower coding
        std::string expected;
    };
    const std::vector<Case> cases = {
        // DLE, 0 is a plain 144.
        {1,
         {'A', 144, 0, 'B'},
         "A\x90"
         "B"},
        // Length 3 + 1, distance 2 + 1.
        {1, {'A', 'B', 'C', 144, 0x01, 2}, "ABCABCA"},
        // Factor 1: the top bit is distance / 256; the other seven the length.
        {1, {'A', 144, 0x80, 255}, std::string{"A"} + std::string(3, '\0')},
        // Factor 4: a length of 15 or more takes a byte of its own.
        {4, {'X', 144, 0x0F, 5, 0}, std::string(24, 'X')},
        // Distance 4096, the farthest: all before the start, zeros.
        {4, {144, 0xF1, 255}, std::string(4, '\0')},
        // Factor 2: a length field of 63 takes a byte more (here 0); 66 bytes from 2 back.
        {2,
         {'A', 'B', 144, 0x3F, 0, 1},
         [] {
             std::string s;
             for (int i = 0; i < 34; ++i) s += "AB";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        BitWriter bits = reduceHeader();
        for (uint8_t byte : c.middle) bits.put(byte, 8);
        const Decoded got = decode(unreduce(c.factor), bits.bytes(), c.expected.size());
        EXPECT_EQ(got.outcome, Outcome::Complete) << c.factor;
        EXPECT_EQ(got.text, c.expected) << c.factor;
    }
}

TEST(Unreduce, FollowerSetsCodeTheNextByteByTheLastOne) {
    // After the start (last byte 0): one bit 0 and a one-bit index picks Y;
    // a bit 1 sends a byte whole.
    BitWriter bits = reduceHeader(0, "XY");
    bits.put(0, 1).put(1, 1);
    bits.put('Z', 8);  // the set after Y is empty: a whole byte
    const Decoded got = decode(unreduce(1), bits.bytes(), 2);
    EXPECT_EQ(got.outcome, Outcome::Complete);
    EXPECT_EQ(got.text, "YZ");

    BitWriter outside = reduceHeader(0, "XYW");
    outside.put(0, 1).put(3, 2);
    EXPECT_EQ(decode(unreduce(1), outside.bytes(), 2).outcome, Outcome::BadData);
    BitWriter oversized;
    oversized.put(33, 6);
    EXPECT_EQ(decode(unreduce(1), oversized.bytes(), 2).outcome, Outcome::BadData);
}

// --- implode ---

// A tree of `values` values all of `bits` bits: runs of 16.
BitWriter& flatTree(BitWriter& out, unsigned values, unsigned bits) {
    out.put(values / 16 - 1, 8);
    for (unsigned i = 0; i < values / 16; ++i) out.put(15 << 4 | (bits - 1), 8);
    return out;
}

// In a flat tree the highest value has the lowest code.
BitWriter& flatCode(BitWriter& out, unsigned values, unsigned bits, unsigned value) {
    return out.code(values - 1 - value, bits);
}

TEST(Explode, LiteralsMatchesAndLongLengthsBySetting) {
    {
        // Two trees, 4 KiB: six low distance bits, matches from 2.
        BitWriter bits;
        flatTree(flatTree(bits, 64, 6), 64, 6);
        bits.put(1, 1).put('A', 8).put(1, 1).put('B', 8);
        bits.put(0, 1).put(1, 6);  // distance 2
        flatCode(bits, 64, 6, 0);
        flatCode(bits, 64, 6, 3);  // length 5
        bits.put(0, 1).put(0, 6);
        flatCode(bits, 64, 6, 0);
        flatCode(bits, 64, 6, 63).put(10, 8);  // length 63 + 10 + 2
        const std::string expected = "ABABABA" + std::string(75, 'A');
        const Decoded got = decode(explode(false, false), bits.bytes(), expected.size());
        EXPECT_EQ(got.outcome, Outcome::Complete);
        EXPECT_EQ(got.text, expected);
    }
    {
        // Three trees, 8 KiB: literals by tree, seven low bits, matches from 3.
        BitWriter bits;
        flatTree(flatTree(flatTree(bits, 256, 8), 64, 6), 64, 6);
        bits.put(1, 1);
        flatCode(bits, 256, 8, 'Q');
        bits.put(0, 1).put(127, 7);  // distance 8192: before the start, zeros
        flatCode(bits, 64, 6, 63);
        flatCode(bits, 64, 6, 1);  // length 4
        const Decoded got = decode(explode(true, true), bits.bytes(), 5);
        EXPECT_EQ(got.outcome, Outcome::Complete);
        EXPECT_EQ(got.text, std::string{"Q"} + std::string(4, '\0'));
    }
}

TEST(Explode, TreesOfMixedLengthsAndTreesThatAreNoCode) {
    // Length tree: value 0 of 1 bit, 1..62 of 7 bits, 63 of 6 bits (1/2 +
    // 62/128 + 1/64 = 1). Codes go from the longest length down, the highest
    // value first: 62..1 get 0..61, 63 gets 31 of 6 bits, 0 gets 1.
    BitWriter mixed;
    mixed.put(5, 8).put(0 << 4 | 0, 8).put(15 << 4 | 6, 8).put(15 << 4 | 6, 8).put(15 << 4 | 6, 8);
    mixed.put(13 << 4 | 6, 8).put(0 << 4 | 5, 8);
    flatTree(mixed, 64, 6);
    mixed.put(1, 1).put('A', 8);
    for (uint32_t code : {0, 1, 2}) {
        mixed.put(0, 1).put(0, 6);  // distance 1
        flatCode(mixed, 64, 6, 0);
        if (code == 0) mixed.code(1, 1);             // length 2
        if (code == 1) mixed.code(31, 6).put(0, 8);  // length 63 + 0 + 2
        if (code == 2) mixed.code(61, 7);            // length 3
    }
    const Decoded got = decode(explode(false, false), mixed.bytes(), 71);
    EXPECT_EQ(got.outcome, Outcome::Complete);
    EXPECT_EQ(got.text, std::string(71, 'A'));

    // 1/2 + 63/128 < 1: some bit patterns would mean nothing.
    BitWriter incomplete;
    incomplete.put(4, 8).put(0 << 4 | 0, 8).put(15 << 4 | 6, 8).put(15 << 4 | 6, 8).put(15 << 4 | 6, 8);
    incomplete.put(14 << 4 | 6, 8);
    flatTree(incomplete, 64, 6);
    EXPECT_EQ(decode(explode(false, false), incomplete.bytes(), 10).outcome, Outcome::BadData);

    // Runs for 80 values in a tree of 64.
    BitWriter overfull;
    overfull.put(4, 8);
    for (int i = 0; i < 5; ++i) overfull.put(15 << 4 | 5, 8);
    EXPECT_EQ(decode(explode(false, false), overfull.bytes(), 10).outcome, Outcome::BadData);
}

// --- what every decoder promises ---

struct Method {
    const char* name;
    Decoder decoder;
    std::vector<uint8_t> stream;  // decodes to `text`
    std::string text;
};

std::vector<Method> methods() {
    BitWriter shrunk;
    shrinkCodes(shrunk, {'A', 'B', 257, 'C', 256, 2, 'D', 258, 257});
    BitWriter reduced = reduceHeader();
    for (uint32_t byte : {uint32_t{'A'}, uint32_t{'B'}, uint32_t{'C'}, uint32_t{144}, uint32_t{1}, uint32_t{2}})
        reduced.put(byte, 8);
    BitWriter imploded;
    flatTree(flatTree(imploded, 64, 6), 64, 6);
    imploded.put(1, 1).put('A', 8).put(1, 1).put('B', 8).put(0, 1).put(1, 6);
    flatCode(imploded, 64, 6, 0);
    flatCode(imploded, 64, 6, 3);
    return {{"shrink", unshrink, shrunk.bytes(), "ABABCDCDAB"},
            {"reduce", unreduce(1), reduced.bytes(), "ABCABCA"},
            {"implode", explode(false, false), imploded.bytes(), "ABABABA"}};
}

TEST(OldMethods, StopAtTheSizeGiven) {
    for (const Method& m : methods()) {
        for (size_t size = 0; size < m.text.size(); ++size) {
            const Decoded got = decode(m.decoder, m.stream, size);
            EXPECT_EQ(got.outcome, Outcome::Complete) << m.name << " " << size;
            EXPECT_EQ(got.text, m.text.substr(0, size)) << m.name << " " << size;
        }
    }
}

TEST(OldMethods, ShortDataIsCutShort) {
    for (const Method& m : methods()) {
        EXPECT_EQ(decode(m.decoder, m.stream, m.text.size() + 1).outcome, Outcome::CutShort) << m.name;
        std::vector<uint8_t> cut = m.stream;
        cut.pop_back();
        EXPECT_EQ(decode(m.decoder, cut, m.text.size()).outcome, Outcome::CutShort) << m.name;
        EXPECT_EQ(decode(m.decoder, {}, 1).outcome, Outcome::CutShort) << m.name;
    }
}

TEST(OldMethods, ARefusedWriteStopsTheDecoding) {
    for (const Method& m : methods()) {
        PieceInput in{m.stream};
        StringOutput out{0};
        EXPECT_EQ(m.decoder(in, out, m.text.size()), Outcome::OutputStopped) << m.name;
    }
}

TEST(OldMethods, RandomInputEndsWithinTheSize) {
    std::mt19937 random{20240601};
    const std::vector<Method> all = methods();
    std::vector<Decoder> decoders;
    for (const Method& m : all) decoders.push_back(m.decoder);
    for (int factor = 2; factor <= 4; ++factor) decoders.push_back(unreduce(factor));
    decoders.push_back(explode(true, true));
    for (const Decoder& decoder : decoders) {
        for (int round = 0; round < 200; ++round) {
            std::vector<uint8_t> data(random() % 600);
            for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
            // Mostly small trees and sets, so the data gets past them.
            if (!data.empty()) data[0] &= 0x0F;
            const Decoded got = decode(decoder, data, 1 << 20);
            EXPECT_LE(got.text.size(), size_t{1} << 20);
            if (got.outcome == Outcome::Complete) {
                EXPECT_EQ(got.text.size(), size_t{1} << 20);
            }
        }
    }
}

}  // namespace
