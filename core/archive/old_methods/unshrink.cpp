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

constexpr uint32_t CONTROL = 256;
constexpr uint32_t FIRST_FREE = 257;
constexpr uint32_t CODES = 8192;
constexpr unsigned FIRST_WIDTH = 9;
constexpr unsigned LAST_WIDTH = 13;
constexpr uint32_t WIDEN = 1;
constexpr uint32_t PARTIAL_CLEAR = 2;
constexpr uint16_t UNUSED = 0xFFFF;
constexpr uint32_t NONE = CODES;

// The codes and what each stands for. A partial clear costs what it frees,
// and finding the lowest free code a scan of a bitmap, so hostile data
// full of clears stays linear.
class CodeTable {
public:
    CodeTable() {
        parent_.fill(UNUSED);
        free_.fill(~uint64_t{0});
        free_[0] = free_[1] = free_[2] = free_[3] = 0;
        free_[FIRST_FREE / 64] &= ~uint64_t{0} << (FIRST_FREE % 64);
    }

    bool isFree(uint32_t code) const noexcept { return code >= FIRST_FREE && parent_[code] == UNUSED; }
    uint16_t parent(uint32_t code) const noexcept { return parent_[code]; }
    uint8_t suffix(uint32_t code) const noexcept { return suffix_[code]; }

    // CODES when every code is taken.
    uint32_t lowestFree() {
        for (; firstFreeWord_ < free_.size(); ++firstFreeWord_)
            if (free_[firstFreeWord_] != 0)
                return firstFreeWord_ * 64 + static_cast<uint32_t>(__builtin_ctzll(free_[firstFreeWord_]));
        return CODES;
    }

    // `parent` may be a freed code: its string is then whatever takes it next.
    void add(uint32_t code, uint32_t parent, uint8_t suffix) {
        parent_[code] = static_cast<uint16_t>(parent);
        suffix_[code] = suffix;
        free_[code / 64] &= ~(uint64_t{1} << (code % 64));
        if (children_[code] == 0) addLeaf(code);
        if (parent >= FIRST_FREE && children_[parent]++ == 0 && parent_[parent] != UNUSED) removeLeaf(parent);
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
        parent_[code] = UNUSED;
        leafAt_[code] = UNUSED;
        free_[code / 64] |= uint64_t{1} << (code % 64);
        firstFreeWord_ = std::min(firstFreeWord_, code / 64);
        if (parent >= FIRST_FREE && --children_[parent] == 0 && parent_[parent] != UNUSED) addLeaf(parent);
    }

    void addLeaf(uint32_t code) {
        leafAt_[code] = static_cast<uint16_t>(leafCount_);
        leaves_[leafCount_++] = static_cast<uint16_t>(code);
    }

    void removeLeaf(uint32_t code) {
        const uint16_t at = leafAt_[code];
        if (at == UNUSED) return;
        const uint16_t last = leaves_[--leafCount_];
        leaves_[at] = last;
        leafAt_[last] = at;
        leafAt_[code] = UNUSED;
    }

    std::array<uint16_t, CODES> parent_;
    std::array<uint8_t, CODES> suffix_{};
    std::array<uint16_t, CODES> children_{};  // live codes whose parent this is
    std::array<uint64_t, CODES / 64> free_;
    uint32_t firstFreeWord_ = 0;
    std::array<uint16_t, CODES> leaves_{};
    std::array<uint16_t, CODES> leafAt_ = [] {
        std::array<uint16_t, CODES> none;
        none.fill(UNUSED);
        return none;
    }();
    uint32_t leafCount_ = 0;
    std::array<uint16_t, CODES> doomed_{};
    uint32_t doomedCount_ = 0;
};

class Unshrinker {
public:
    Unshrinker(ByteInput& in, ByteOutput& out, uint64_t size) : bits_(in), window_(out, size) {}

    Outcome run() {
        while (!window_.full()) {
            uint32_t code;
            if (!bits_.take(width_, code)) return Outcome::CutShort;
            Outcome step = code == CONTROL ? command() : expand(code);
            if (step != Outcome::Complete) return step;
        }
        return window_.finish();
    }

private:
    Outcome command() {
        uint32_t what;
        if (!bits_.take(width_, what)) return Outcome::CutShort;
        if (what == WIDEN && width_ < LAST_WIDTH) {
            ++width_;
        } else if (what == PARTIAL_CLEAR) {
            table_.clearLeaves();
        } else {
            return Outcome::BadData;
        }
        return Outcome::Complete;
    }

    // Writes the string of `code` backwards into the end of stack_; false
    // when it runs through a freed code or longer than any chain can be.
    bool spell(uint32_t code, size_t& start) {
        start = stack_.size();
        while (code >= FIRST_FREE) {
            if (table_.isFree(code) || start == 1) return false;
            stack_[--start] = table_.suffix(code);
            code = table_.parent(code);
        }
        stack_[--start] = static_cast<uint8_t>(code);
        return true;
    }

    Outcome expand(uint32_t code) {
        if (previous_ == NONE) {
            if (code > CONTROL) return Outcome::BadData;
            previous_ = code;
            return window_.put(static_cast<uint8_t>(code)) ? Outcome::Complete : Outcome::OutputStopped;
        }
        const uint32_t added = table_.lowestFree();
        // The code being defined right now: the previous string and its own first byte.
        const bool selfReferring = table_.isFree(code);
        if (selfReferring && code != added) return Outcome::BadData;
        size_t start;
        if (!spell(selfReferring ? previous_ : code, start)) return Outcome::BadData;
        const uint8_t first = stack_[start];
        if (added < CODES) table_.add(added, previous_, first);
        previous_ = code;
        for (size_t i = start; i < stack_.size() && !window_.full(); ++i)
            if (!window_.put(stack_[i])) return Outcome::OutputStopped;
        if (selfReferring && !window_.full() && !window_.put(first)) return Outcome::OutputStopped;
        return Outcome::Complete;
    }

    BitInput bits_;
    OutputWindow window_;
    CodeTable table_;
    std::array<uint8_t, CODES> stack_{};
    unsigned width_ = FIRST_WIDTH;
    uint32_t previous_ = NONE;
};

}  // namespace

Outcome unshrink(ByteInput& in, ByteOutput& out, uint64_t size) {
    return std::make_unique<Unshrinker>(in, out, size)->run();
}

}  // namespace archive::old_methods
