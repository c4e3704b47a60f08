// Shrink: LZW with codes of 9 to 13 bits. Code 256 is followed by a
// command: 1 widens the codes by a bit, 2 frees every code no other code
// extends. A new code takes the lowest free one; it is the previous code's
// string followed by the first byte of the current one.
#include <array>
#include <memory>

#include "stream_parts.h"

namespace archive::old_methods {
namespace {

constexpr uint32_t kControl = 256;
constexpr uint32_t kFirstFree = 257;
constexpr uint32_t kCodes = 8192;
constexpr unsigned kFirstWidth = 9;
constexpr unsigned kLastWidth = 13;
constexpr uint32_t kWiden = 1;
constexpr uint32_t kPartialClear = 2;
constexpr uint16_t kUnused = 0xFFFF;
constexpr uint32_t kNone = kCodes;

class Unshrinker {
public:
    Unshrinker(ByteInput& in, ByteOutput& out, uint64_t size) : bits_(in), window_(out, size) {
        parent_.fill(kUnused);
    }

    Outcome run() {
        while (!window_.full()) {
            uint32_t code;
            if (!bits_.take(width_, code)) return Outcome::cutShort;
            Outcome step = code == kControl ? command() : expand(code);
            if (step != Outcome::complete) return step;
        }
        return window_.finish();
    }

private:
    bool isFree(uint32_t code) const noexcept { return code >= kFirstFree && parent_[code] == kUnused; }

    Outcome command() {
        uint32_t what;
        if (!bits_.take(width_, what)) return Outcome::cutShort;
        if (what == kWiden && width_ < kLastWidth) {
            ++width_;
        } else if (what == kPartialClear) {
            clearLeaves();
        } else {
            return Outcome::badData;
        }
        return Outcome::complete;
    }

    void clearLeaves() {
        std::array<bool, kCodes> extended{};
        for (uint32_t code = kFirstFree; code < kCodes; ++code)
            if (parent_[code] != kUnused) extended[parent_[code]] = true;
        for (uint32_t code = kFirstFree; code < kCodes; ++code)
            if (!extended[code]) parent_[code] = kUnused;
        nextFree_ = kFirstFree;
    }

    uint32_t lowestFree() {
        while (nextFree_ < kCodes && parent_[nextFree_] != kUnused) ++nextFree_;
        return nextFree_;
    }

    // Writes the string of `code` backwards into the end of stack_; false
    // when it runs through a freed code or longer than any chain can be.
    bool spell(uint32_t code, size_t& start) {
        start = stack_.size();
        while (code >= kFirstFree) {
            if (parent_[code] == kUnused || start == 1) return false;
            stack_[--start] = suffix_[code];
            code = parent_[code];
        }
        stack_[--start] = static_cast<uint8_t>(code);
        return true;
    }

    Outcome expand(uint32_t code) {
        if (previous_ == kNone) {
            if (code > kControl) return Outcome::badData;
            previous_ = code;
            return window_.put(static_cast<uint8_t>(code)) ? Outcome::complete : Outcome::outputStopped;
        }
        const uint32_t added = lowestFree();
        // The code being defined right now: the previous string and its own first byte.
        const bool selfReferring = isFree(code);
        if (selfReferring && code != added) return Outcome::badData;
        size_t start;
        if (!spell(selfReferring ? previous_ : code, start)) return Outcome::badData;
        const uint8_t first = stack_[start];
        if (added < kCodes) {
            parent_[added] = static_cast<uint16_t>(previous_);
            suffix_[added] = first;
        }
        previous_ = code;
        for (size_t i = start; i < stack_.size() && !window_.full(); ++i)
            if (!window_.put(stack_[i])) return Outcome::outputStopped;
        if (selfReferring && !window_.full() && !window_.put(first)) return Outcome::outputStopped;
        return Outcome::complete;
    }

    BitInput bits_;
    OutputWindow window_;
    std::array<uint16_t, kCodes> parent_;
    std::array<uint8_t, kCodes> suffix_{};
    std::array<uint8_t, kCodes> stack_{};
    unsigned width_ = kFirstWidth;
    uint32_t nextFree_ = kFirstFree;
    uint32_t previous_ = kNone;
};

} // namespace

Outcome unshrink(ByteInput& in, ByteOutput& out, uint64_t size) {
    return std::make_unique<Unshrinker>(in, out, size)->run();
}

} // namespace archive::old_methods
