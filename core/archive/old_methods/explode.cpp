// Implode: an LZ77 stream whose lengths, distance high bits and (with three
// trees) literals are coded by Shannon-Fano trees sent first. A tree is
// sent as runs of code lengths; codes go to the values from the longest
// length down, the highest value first within a length, and are sent
// first bit first from the top.
#include <algorithm>
#include <array>
#include <memory>

#include "stream_parts.h"

namespace archive::old_methods {
namespace {

constexpr unsigned LONGEST_CODE = 16;
constexpr unsigned LOOKUP_BITS = 9;
constexpr uint32_t LENGTH_VALUES = 64;
constexpr uint32_t LITERAL_VALUES = 256;
constexpr uint32_t LONG_LENGTH = 63;  // followed by a byte more

class ShannonFanoTree {
public:
    // Reads the tree of `values` values; false when it is not a complete code.
    Outcome read(BitInput& bits, uint32_t values) {
        std::array<uint8_t, LITERAL_VALUES> lengths{};
        uint32_t runs;
        if (!bits.take(8, runs)) return Outcome::CutShort;
        uint32_t filled = 0;
        for (uint32_t run = 0; run <= runs; ++run) {
            uint32_t pair;
            if (!bits.take(8, pair)) return Outcome::CutShort;
            const uint32_t count = (pair >> 4) + 1;
            if (filled + count > values) return Outcome::BadData;
            std::fill_n(lengths.begin() + filled, count, static_cast<uint8_t>((pair & 0x0F) + 1));
            filled += count;
        }
        if (filled != values) return Outcome::BadData;
        return build({lengths.data(), values}) ? Outcome::Complete : Outcome::BadData;
    }

    // The next value; cutShort or badData never come from a tree read well.
    Outcome decode(BitInput& bits, uint32_t& value) const {
        const Entry entry = lookup_[bits.peek(LOOKUP_BITS)];
        if (entry.length != 0) {
            if (entry.length > bits.held()) return Outcome::CutShort;
            bits.drop(entry.length);
            value = entry.value;
            return Outcome::Complete;
        }
        return decodeLong(bits, value);
    }

private:
    struct Entry {
        uint16_t value = 0;
        uint8_t length = 0;  // 0: longer than LOOKUP_BITS
    };

    bool build(std::span<const uint8_t> lengths) {
        std::array<uint32_t, LONGEST_CODE + 2> counts{};
        for (uint8_t length : lengths) ++counts[length];
        // Codes as 16-bit numbers: the longest lengths take the lowest.
        uint32_t next = 0;
        for (unsigned length = LONGEST_CODE; length >= 1; --length) {
            first_[length] = next;
            next += counts[length] << (LONGEST_CODE - length);
            offset_[length] = offset_[length + 1] + counts[length + 1];
        }
        if (next != uint32_t{1} << LONGEST_CODE) return false;
        counts_ = counts;
        std::array<uint32_t, LONGEST_CODE + 2> taken{};
        for (size_t value = lengths.size(); value-- > 0;) {
            const unsigned length = lengths[value];
            const uint32_t rank = taken[length]++;
            ordered_[offset_[length] + rank] = static_cast<uint16_t>(value);
            const uint32_t code = (first_[length] >> (LONGEST_CODE - length)) + rank;
            enterLookup(static_cast<uint16_t>(value), length, reversed(code, length));
        }
        return true;
    }

    static uint32_t reversed(uint32_t code, unsigned length) {
        uint32_t out = 0;
        for (unsigned i = 0; i < length; ++i) out |= ((code >> i) & 1) << (length - 1 - i);
        return out;
    }

    void enterLookup(uint16_t value, unsigned length, uint32_t sent) {
        if (length > LOOKUP_BITS) {
            lookup_[sent & ((1u << LOOKUP_BITS) - 1)] = Entry{};
            return;
        }
        for (uint32_t rest = 0; rest < 1u << (LOOKUP_BITS - length); ++rest)
            lookup_[sent | rest << length] = Entry{value, static_cast<uint8_t>(length)};
    }

    Outcome decodeLong(BitInput& bits, uint32_t& value) const {
        uint32_t code = 0;
        for (unsigned length = 1; length <= LONGEST_CODE; ++length) {
            uint32_t bit;
            if (!bits.take(1, bit)) return Outcome::CutShort;
            code = code << 1 | bit;
            const uint32_t firstOfLength = first_[length] >> (LONGEST_CODE - length);
            if (code >= firstOfLength && code - firstOfLength < counts_[length]) {
                value = ordered_[offset_[length] + code - firstOfLength];
                return Outcome::Complete;
            }
        }
        return Outcome::BadData;
    }

    std::array<Entry, 1u << LOOKUP_BITS> lookup_{};
    std::array<uint32_t, LONGEST_CODE + 2> first_{};
    std::array<uint32_t, LONGEST_CODE + 2> counts_{};
    std::array<uint32_t, LONGEST_CODE + 2> offset_{};  // where a length's values start in ordered_
    std::array<uint16_t, LITERAL_VALUES> ordered_{};
};

class Exploder {
public:
    Exploder(ByteInput& in, ByteOutput& out, uint64_t size, ImplodeSettings settings)
        : bits_(in),
          window_(out, size),
          settings_(settings),
          lowDistanceBits_(settings.bigDictionary ? 7 : 6),
          shortestMatch_(settings.literalTree ? 3 : 2) {}

    Outcome run() {
        if (Outcome read = readTrees(); read != Outcome::Complete) return read;
        while (!window_.full()) {
            uint32_t literal;
            if (!bits_.take(1, literal)) return Outcome::CutShort;
            Outcome step = literal != 0 ? copyLiteral() : copyMatch();
            if (step != Outcome::Complete) return step;
        }
        return window_.finish();
    }

private:
    Outcome readTrees() {
        if (settings_.literalTree)
            if (Outcome read = literals_.read(bits_, LITERAL_VALUES); read != Outcome::Complete) return read;
        if (Outcome read = lengths_.read(bits_, LENGTH_VALUES); read != Outcome::Complete) return read;
        return distances_.read(bits_, LENGTH_VALUES);
    }

    Outcome copyLiteral() {
        uint32_t byte;
        if (settings_.literalTree) {
            if (Outcome got = literals_.decode(bits_, byte); got != Outcome::Complete) return got;
        } else if (!bits_.take(8, byte)) {
            return Outcome::CutShort;
        }
        return window_.put(static_cast<uint8_t>(byte)) ? Outcome::Complete : Outcome::OutputStopped;
    }

    Outcome copyMatch() {
        uint32_t low, high, length;
        if (!bits_.take(lowDistanceBits_, low)) return Outcome::CutShort;
        if (Outcome got = distances_.decode(bits_, high); got != Outcome::Complete) return got;
        if (Outcome got = lengths_.decode(bits_, length); got != Outcome::Complete) return got;
        if (length == LONG_LENGTH) {
            uint32_t more;
            if (!bits_.take(8, more)) return Outcome::CutShort;
            length += more;
        }
        const uint32_t distance = (high << lowDistanceBits_ | low) + 1;
        return window_.copy(distance, length + shortestMatch_) ? Outcome::Complete : Outcome::OutputStopped;
    }

    BitInput bits_;
    OutputWindow window_;
    ImplodeSettings settings_;
    unsigned lowDistanceBits_;
    uint32_t shortestMatch_;
    ShannonFanoTree literals_;
    ShannonFanoTree lengths_;
    ShannonFanoTree distances_;
};

}  // namespace

Outcome explode(ByteInput& in, ByteOutput& out, uint64_t size, ImplodeSettings settings) {
    return std::make_unique<Exploder>(in, out, size, settings)->run();
}

}  // namespace archive::old_methods
