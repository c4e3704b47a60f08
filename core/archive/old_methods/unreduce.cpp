// Reduce: two stages. The compressed bits give a byte stream, each byte
// coded by the set of bytes that most often follow the one before it. In
// that stream, 144 (DLE) starts a copy of earlier output: a length and
// distance whose split between the bytes depends on the factor.
#include <array>
#include <memory>

#include "stream_parts.h"

namespace archive::old_methods {
namespace {

constexpr uint32_t DLE = 144;
constexpr unsigned SET_SIZE_BITS = 6;
constexpr uint32_t LARGEST_SET = 32;
constexpr uint32_t SHORTEST_COPY = 3;

// Bits of an index into a follower set of `n` members (at least one bit).
unsigned indexBits(uint32_t n) {
    unsigned bits = 1;
    while ((uint32_t{1} << bits) < n) ++bits;
    return bits;
}

class Unreducer {
public:
    Unreducer(ByteInput& in, ByteOutput& out, uint64_t size, int factor)
        : bits_(in), window_(out, size), lengthMask_(0xFFu >> factor), distanceShift_(8 - factor) {}

    Outcome run() {
        if (Outcome read = readFollowerSets(); read != Outcome::Complete) return read;
        while (!window_.full()) {
            uint32_t byte;
            if (Outcome got = nextByte(byte); got != Outcome::Complete) return got;
            if (Outcome step = unfold(byte); step != Outcome::Complete) return step;
        }
        return window_.finish();
    }

private:
    struct FollowerSet {
        uint8_t size = 0;
        uint8_t indexBits = 0;
        std::array<uint8_t, LARGEST_SET> bytes{};
    };

    Outcome readFollowerSets() {
        for (int last = 255; last >= 0; --last) {
            FollowerSet& set = sets_[static_cast<size_t>(last)];
            uint32_t size;
            if (!bits_.take(SET_SIZE_BITS, size)) return Outcome::CutShort;
            if (size > LARGEST_SET) return Outcome::BadData;
            set.size = static_cast<uint8_t>(size);
            set.indexBits = static_cast<uint8_t>(indexBits(size));
            for (uint32_t i = 0; i < size; ++i) {
                uint32_t byte;
                if (!bits_.take(8, byte)) return Outcome::CutShort;
                set.bytes[i] = static_cast<uint8_t>(byte);
            }
        }
        return Outcome::Complete;
    }

    // The next byte of the middle stream.
    Outcome nextByte(uint32_t& byte) {
        const FollowerSet& set = sets_[last_];
        uint32_t literal = 1;
        if (set.size != 0 && !bits_.take(1, literal)) return Outcome::CutShort;
        if (literal != 0) {
            if (!bits_.take(8, byte)) return Outcome::CutShort;
        } else {
            uint32_t index;
            if (!bits_.take(set.indexBits, index)) return Outcome::CutShort;
            if (index >= set.size) return Outcome::BadData;
            byte = set.bytes[index];
        }
        last_ = byte;
        return Outcome::Complete;
    }

    enum class State { Plain, AfterDle, LengthByte, DistanceByte };

    Outcome unfold(uint32_t byte) {
        switch (state_) {
        case State::Plain:
            if (byte == DLE) {
                state_ = State::AfterDle;
                return Outcome::Complete;
            }
            return emit(byte);
        case State::AfterDle:
            if (byte == 0) {
                state_ = State::Plain;
                return emit(DLE);
            }
            head_ = byte;
            length_ = byte & lengthMask_;
            state_ = length_ == lengthMask_ ? State::LengthByte : State::DistanceByte;
            return Outcome::Complete;
        case State::LengthByte:
            length_ += byte;
            state_ = State::DistanceByte;
            return Outcome::Complete;
        case State::DistanceByte:
            state_ = State::Plain;
            return window_.copy(((head_ >> distanceShift_) << 8) + byte + 1, length_ + SHORTEST_COPY)
                       ? Outcome::Complete
                       : Outcome::OutputStopped;
        }
        return Outcome::BadData;
    }

    Outcome emit(uint32_t byte) {
        return window_.put(static_cast<uint8_t>(byte)) ? Outcome::Complete : Outcome::OutputStopped;
    }

    BitInput bits_;
    OutputWindow window_;
    std::array<FollowerSet, 256> sets_;
    uint32_t lengthMask_;
    unsigned distanceShift_;
    uint32_t last_ = 0;
    State state_ = State::Plain;
    uint32_t head_ = 0;
    uint32_t length_ = 0;
};

}  // namespace

Outcome unreduce(ByteInput& in, ByteOutput& out, uint64_t size, int factor) {
    if (factor < 1 || factor > 4) return Outcome::BadData;
    return std::make_unique<Unreducer>(in, out, size, factor)->run();
}

}  // namespace archive::old_methods
