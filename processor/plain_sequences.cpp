#include "processor/plain_sequences.h"

#include <algorithm>
#include <bit>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace karven {

namespace {

constexpr std::uint8_t ESC = 27;

// Bit i stands for byte i of a block.
struct BlockMasks {
    std::uint64_t escapes;
    std::uint64_t brackets;
    std::uint64_t parameters;  // digits, ";", "=", "?"
};

#ifdef __SSE2__
BlockMasks masksOf16(const std::uint8_t* bytes) noexcept {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const auto bits = [](__m128i lanes) { return static_cast<std::uint64_t>(_mm_movemask_epi8(lanes)); };
    // The parameters are the bytes 0x30 to 0x3F that are digits or odd.
    const __m128i inThirties =
        _mm_cmpeq_epi8(_mm_and_si128(chunk, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_set1_epi8(0x30));
    const __m128i digit = _mm_cmplt_epi8(chunk, _mm_set1_epi8(':'));
    const __m128i odd = _mm_cmpeq_epi8(_mm_and_si128(chunk, _mm_set1_epi8(1)), _mm_set1_epi8(1));
    return {bits(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(ESC))), bits(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('['))),
            bits(_mm_and_si128(inThirties, _mm_or_si128(digit, odd)))};
}
#endif

BlockMasks blockMasks(const std::uint8_t* block) noexcept {
    BlockMasks masks{0, 0, 0};
#ifdef __SSE2__
    for (int at = 0; at < 64; at += 16) {
        const BlockMasks part = masksOf16(block + at);
        masks.escapes |= part.escapes << at;
        masks.brackets |= part.brackets << at;
        masks.parameters |= part.parameters << at;
    }
#else
    for (int at = 0; at < 64; ++at) {
        const std::uint8_t byte = block[at];
        const bool parameter = (byte >= '0' && byte <= '9') || byte == ';' || byte == '=' || byte == '?';
        masks.escapes |= std::uint64_t{byte == ESC} << at;
        masks.brackets |= std::uint64_t{byte == '['} << at;
        masks.parameters |= std::uint64_t{parameter} << at;
    }
#endif
    return masks;
}

// The bits below bit `count`, for any count.
constexpr std::uint64_t bitsBelow(std::ptrdiff_t count) noexcept {
    if (count <= 0) return 0;
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Bit `bit` and all below it.
constexpr std::uint64_t bitsThrough(int bit) noexcept { return bitsBelow(bit + 1); }

// The search across blocks: what the bytes just before a block leave open.
class Search {
public:
    Search(const std::uint8_t* bytes, const std::array<bool, 256>& acceptedFinals, PlainSequences& found) noexcept
        : bytes_(bytes), acceptedFinals_(acceptedFinals), found_(found) {}

    // False, with found_ complete, where something else begins in the block.
    bool takeBlock(std::size_t offset) noexcept {
        const BlockMasks masks = blockMasks(bytes_ + offset);
        const std::uint64_t escapeTwoBefore = masks.escapes << 2 | escapes_ >> 62;
        const std::uint64_t bracketBefore = masks.brackets << 1 | brackets_ >> 63;
        const std::uint64_t starts = escapeTwoBefore & bracketBefore;   // where parameters begin
        const std::uint64_t strays = escapeTwoBefore & ~bracketBefore;  // two past an ESC with no "["
        // A run of parameters from a start carries into the byte after it;
        // a start that is no parameter is its own final byte.
        std::uint64_t sum;
        open_ = __builtin_add_overflow(masks.parameters, (starts & masks.parameters) + open_, &sum);
        const std::uint64_t finals = (sum & ~masks.parameters) | (starts & ~masks.parameters);
        std::size_t count = found_.count;
        std::uint64_t rejected = 0;
        for (std::uint64_t rest = finals; rest != 0; rest &= rest - 1) {
            const int bit = std::countr_zero(rest);
            found_.finals[count++] = static_cast<std::uint32_t>(offset + static_cast<std::size_t>(bit));
            rejected |= std::uint64_t{!acceptedFinals_[bytes_[offset + static_cast<std::size_t>(bit)]]} << bit;
        }
        if ((rejected | strays) != 0) {
            stopWithin(offset, starts, finals, rejected, strays);
            return false;
        }
        found_.count = count;
        if (starts != 0) lastStart_ = offset + static_cast<std::size_t>(63 - std::countl_zero(starts));
        escapes_ = masks.escapes;
        brackets_ = masks.brackets;
        return true;
    }

    // The search ends at the block at offset: before it, or before an ESC
    // whose sequence is not yet whole.
    void stopAt(std::size_t offset) noexcept {
        std::size_t length = offset;
        if (open_) length = lastStart_ - 2;
        if ((escapes_ >> 62) & 1) length = std::min(length, offset - 2);
        if (escapes_ >> 63) length = std::min(length, offset - 1);
        found_.length = length;
    }

private:
    // At the ESC of the first sequence that is not plain, or of the first
    // ESC with no "[" after it, whichever comes first.
    void stopWithin(std::size_t offset, std::uint64_t starts, std::uint64_t finals, std::uint64_t rejected,
                    std::uint64_t strays) noexcept {
        std::size_t length = ~std::size_t{0};
        if (strays != 0) length = offset + static_cast<std::size_t>(std::countr_zero(strays)) - 2;
        if (rejected != 0) {
            const std::uint64_t startsBefore = starts & bitsThrough(std::countr_zero(rejected));
            const std::size_t start =
                startsBefore != 0 ? offset + static_cast<std::size_t>(63 - std::countl_zero(startsBefore)) : lastStart_;
            length = std::min(length, start - 2);
        }
        const std::ptrdiff_t within = static_cast<std::ptrdiff_t>(length) - static_cast<std::ptrdiff_t>(offset);
        found_.count += static_cast<std::size_t>(std::popcount(finals & bitsBelow(within)));
        found_.length = length;
    }

    const std::uint8_t* bytes_;
    const std::array<bool, 256>& acceptedFinals_;
    PlainSequences& found_;
    std::uint64_t escapes_ = 0;   // of the block before
    std::uint64_t brackets_ = 0;  // of the block before
    bool open_ = false;           // a run of parameters goes on past the block before
    std::size_t lastStart_ = 0;
};

}  // namespace

void findPlainSequences(const std::uint8_t* bytes, std::size_t size, const std::array<bool, 256>& acceptedFinals,
                        PlainSequences& found) noexcept {
    constexpr std::size_t BLOCK = PlainSequences::BLOCK;
    found.count = 0;
    found.full = false;
    Search search(bytes, acceptedFinals, found);
    std::size_t offset = 0;
    for (; size - offset >= BLOCK; offset += BLOCK) {
        if (found.count + BLOCK > PlainSequences::CAPACITY) {
            found.full = true;
            break;
        }
        if (!search.takeBlock(offset)) return;
    }
    search.stopAt(offset);
}

}  // namespace karven
