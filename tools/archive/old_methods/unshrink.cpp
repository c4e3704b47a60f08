// Shrink: LZW with codes of 9 to 13 bits. Code 256 is followed by a
// command: 1 widens the codes by a bit, 2 frees every code no other code
// extends. A new code takes the lowest free one; it is the previous code's
// string followed by the first byte of the current one.
#include <algorithm>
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

// The codes and what each stands for. A partial clear costs what it frees,
// and finding the lowest free code a scan of a bitmap, so hostile data
// full of clears stays linear.
class CodeTable {
public:
    CodeTable() {
        parent_.fill(kUnused);
        free_.fill(~uint64_t{0});
        free_[0] = free_[1] = free_[2] = free_[3] = 0;
        free_[kFirstFree / 64] &= ~uint64_t{0} << (kFirstFree % 64);
    }

    bool isFree(uint32_t code) const noexcept { return code >= kFirstFree && parent_[code] == kUnused; }
    uint16_t parent(uint32_t code) const noexcept { return parent_[code]; }
    uint8_t suffix(uint32_t code) const noexcept { return suffix_[code]; }

    // kCodes when every code is taken.
    uint32_t lowestFree() {
        for (; firstFreeWord_ < free_.size(); ++firstFreeWord_)
            if (free_[firstFreeWord_] != 0)
                return firstFreeWord_ * 64 + static_cast<uint32_t>(__builtin_ctzll(free_[firstFreeWord_]));
        return kCodes;
    }

    // `parent` may be a freed code: its string is then whatever takes it next.
    void add(uint32_t code, uint32_t parent, uint8_t suffix) {
        parent_[code] = static_cast<uint16_t>(parent);
        suffix_[code] = suffix;
        free_[code / 64] &= ~(uint64_t{1} << (code % 64));
        if (children_[code] == 0) addLeaf(code);
        if (parent >= kFirstFree && children_[parent]++ == 0 && parent_[parent] != kUnused) removeLeaf(parent);
    }

    // Frees every code no other code extends; those it leaves childless go next time.
    void clearLeaves() {
        doomedCount_ = leafCount_;
        std::copy_n(leaves_.begin(), leafCount_, doomed_.begin());
        leafCount_ = 0;
        for (uint32_t i = 0; i < doomedCount_; ++i) release(doomed_[i]);
    }

private:
    void release(uint32_t code) {
        const uint32_t parent = parent_[code];
        parent_[code] = kUnused;
        leafAt_[code] = kUnused;
        free_[code / 64] |= uint64_t{1} << (code % 64);
        firstFreeWord_ = std::min(firstFreeWord_, code / 64);
        if (parent >= kFirstFree && --children_[parent] == 0 && parent_[parent] != kUnused) addLeaf(parent);
    }

    void addLeaf(uint32_t code) {
        leafAt_[code] = static_cast<uint16_t>(leafCount_);
        leaves_[leafCount_++] = static_cast<uint16_t>(code);
    }

    void removeLeaf(uint32_t code) {
        const uint16_t at = leafAt_[code];
        if (at == kUnused) return;
        const uint16_t last = leaves_[--leafCount_];
        leaves_[at] = last;
        leafAt_[last] = at;
        leafAt_[code] = kUnused;
    }

    std::array<uint16_t, kCodes> parent_;
    std::array<uint8_t, kCodes> suffix_{};
    std::array<uint16_t, kCodes> children_{};  // live codes whose parent this is
    std::array<uint64_t, kCodes / 64> free_;
    uint32_t firstFreeWord_ = 0;
    std::array<uint16_t, kCodes> leaves_{};
    std::array<uint16_t, kCodes> leafAt_ = [] {
        std::array<uint16_t, kCodes> none;
        none.fill(kUnused);
        return none;
    }();
    uint32_t leafCount_ = 0;
    std::array<uint16_t, kCodes> doomed_{};
    uint32_t doomedCount_ = 0;
};

class Unshrinker {
public:
    Unshrinker(ByteInput& in, ByteOutput& out, uint64_t size) : bits_(in), window_(out, size) {}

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
    Outcome command() {
        uint32_t what;
        if (!bits_.take(width_, what)) return Outcome::cutShort;
        if (what == kWiden && width_ < kLastWidth) {
            ++width_;
        } else if (what == kPartialClear) {
            table_.clearLeaves();
        } else {
            return Outcome::badData;
        }
        return Outcome::complete;
    }

    // Writes the string of `code` backwards into the end of stack_; false
    // when it runs through a freed code or longer than any chain can be.
    bool spell(uint32_t code, size_t& start) {
        start = stack_.size();
        while (code >= kFirstFree) {
            if (table_.isFree(code) || start == 1) return false;
            stack_[--start] = table_.suffix(code);
            code = table_.parent(code);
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
        const uint32_t added = table_.lowestFree();
        // The code being defined right now: the previous string and its own first byte.
        const bool selfReferring = table_.isFree(code);
        if (selfReferring && code != added) return Outcome::badData;
        size_t start;
        if (!spell(selfReferring ? previous_ : code, start)) return Outcome::badData;
        const uint8_t first = stack_[start];
        if (added < kCodes) table_.add(added, previous_, first);
        previous_ = code;
        for (size_t i = start; i < stack_.size() && !window_.full(); ++i)
            if (!window_.put(stack_[i])) return Outcome::outputStopped;
        if (selfReferring && !window_.full() && !window_.put(first)) return Outcome::outputStopped;
        return Outcome::complete;
    }

    BitInput bits_;
    OutputWindow window_;
    CodeTable table_;
    std::array<uint8_t, kCodes> stack_{};
    unsigned width_ = kFirstWidth;
    uint32_t previous_ = kNone;
};

} // namespace

Outcome unshrink(ByteInput& in, ByteOutput& out, uint64_t size) {
    return std::make_unique<Unshrinker>(in, out, size)->run();
}

} // namespace archive::old_methods
