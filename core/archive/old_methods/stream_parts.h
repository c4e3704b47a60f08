#pragma once
// What the three decoders share: the compressed bytes as a stream of bits,
// first bit lowest, and the window of recent output they copy from.
#include <array>
#include <cstdint>
#include <memory>

#include "old_methods.h"

namespace archive::old_methods {

class BitInput {
public:
    explicit BitInput(ByteInput& in) noexcept : in_(in) {}

    // The next `count` (at most 32) bits; false when the data ends first.
    bool take(unsigned count, uint32_t& value) {
        if (held_ < count && !fill(count)) return false;
        value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << count) - 1));
        drop(count);
        return true;
    }

    // The next `count` bits without taking them, zeros past the end of the
    // data; `held()` tells how many are real.
    uint32_t peek(unsigned count) {
        if (held_ < count) fill(count);
        return static_cast<uint32_t>(bits_ & ((uint64_t{1} << count) - 1));
    }
    unsigned held() const noexcept { return held_; }
    void drop(unsigned count) noexcept {
        bits_ >>= count;
        held_ -= count;
    }

private:
    bool fill(unsigned count) {
        while (held_ <= 56) {
            if (next_ == end_ && !refill()) break;
            bits_ |= uint64_t{buffer_[next_++]} << held_;
            held_ += 8;
        }
        return held_ >= count;
    }
    bool refill() {
        if (ended_) return false;
        next_ = 0;
        end_ = in_.read(buffer_);
        ended_ = end_ == 0;
        return !ended_;
    }

    ByteInput& in_;
    uint64_t bits_ = 0;
    unsigned held_ = 0;
    std::array<uint8_t, 16384> buffer_;
    size_t next_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
};

// The output so far: the last SIZE bytes stay readable for copies, and
// bytes before the start read as zeros. Takes no more than `size` bytes.
class OutputWindow {
public:
    static constexpr uint32_t SIZE = 8192;

    OutputWindow(ByteOutput& out, uint64_t size) : out_(out), left_(size), bytes_(new uint8_t[SIZE]()) {}

    bool full() const noexcept { return left_ == 0; }

    // False when the output refused bytes. Call only while not full().
    bool put(uint8_t byte) {
        bytes_[next_++] = byte;
        --left_;
        return next_ < SIZE || flush();
    }

    // Copies `length` bytes (cut to what is left) from `distance` back,
    // 1 to SIZE; the copy may overlap what it writes.
    bool copy(uint32_t distance, uint32_t length) {
        if (length > left_) length = static_cast<uint32_t>(left_);
        for (; length > 0; --length)
            if (!put(bytes_[(next_ - distance) & (SIZE - 1)])) return false;
        return true;
    }

    // Hands over what is still held; the outcome of the whole decoding.
    Outcome finish() { return next_ == 0 || flush() ? Outcome::Complete : Outcome::OutputStopped; }

private:
    bool flush() {
        const bool taken = out_.write({bytes_.get(), next_});
        next_ = 0;
        return taken;
    }

    ByteOutput& out_;
    uint64_t left_;
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t next_ = 0;
};

}  // namespace archive::old_methods
