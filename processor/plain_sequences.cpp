#include "processor/plain_sequences.h"

#include <algorithm>
#include <bit>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && !defined(KARVEN_NO_AVX2)
#include <immintrin.h>
#define KARVEN_AVX2 1
#endif

namespace karven {

namespace {

constexpr std::uint8_t ESC = 27;

// What a final byte or parameter is, as bits: each is the product of a set
// of high halves and a set of low halves of the byte, so that two lookups of
// a half byte tell them all (the AVX2 code does just that, 32 bytes at once).
constexpr std::uint8_t PARAMETER = 0x01;        // 0-9 ; = ?
constexpr std::uint8_t FORTY_LOOKING = 0x02;    // J K
constexpr std::uint8_t SEVENTY_LOOKING = 0x04;  // s u
constexpr std::uint8_t COLOUR = 0x08;           // m
constexpr std::uint8_t FORTY_CURSOR = 0x10;     // A B C D F H
constexpr std::uint8_t SIXTY_FINAL = 0x20;      // f h l m n
constexpr std::uint8_t ZERO = 0x40;             // byte 0
constexpr std::uint8_t SMALL_F = 0x80;          // f
constexpr std::uint8_t CURSOR = FORTY_CURSOR | SMALL_F;
constexpr std::uint8_t LOOKING = FORTY_LOOKING | SEVENTY_LOOKING;
constexpr std::uint8_t PLAIN_FINAL = FORTY_CURSOR | SIXTY_FINAL | ZERO | LOOKING;

constexpr std::array<std::uint8_t, 16> BY_HIGH_HALF = {
    ZERO, 0, 0, PARAMETER, FORTY_CURSOR | FORTY_LOOKING, 0, COLOUR | SIXTY_FINAL | SMALL_F, SEVENTY_LOOKING};
constexpr std::array<std::uint8_t, 16> BY_LOW_HALF = {
    PARAMETER | ZERO,
    PARAMETER | FORTY_CURSOR,
    PARAMETER | FORTY_CURSOR,
    PARAMETER | FORTY_CURSOR | SEVENTY_LOOKING,
    PARAMETER | FORTY_CURSOR,
    PARAMETER | SEVENTY_LOOKING,
    PARAMETER | FORTY_CURSOR | SIXTY_FINAL | SMALL_F,
    PARAMETER,
    PARAMETER | FORTY_CURSOR | SIXTY_FINAL,
    PARAMETER,
    FORTY_LOOKING,
    PARAMETER | FORTY_LOOKING,
    SIXTY_FINAL,
    PARAMETER | COLOUR | SIXTY_FINAL,
    SIXTY_FINAL,
    PARAMETER,
};

constexpr std::uint8_t classOf(std::uint8_t byte) noexcept { return BY_HIGH_HALF[byte >> 4] & BY_LOW_HALF[byte & 15]; }

constexpr bool classesAreAsNamed() {
    constexpr std::string_view CURSOR_FINALS = "ABCDHfF", LOOKING_FINALS = "JKsu";
    constexpr std::string_view PLAIN_FINALS = std::string_view("ABCDHfFmhlnJKsu\0", 16);
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        const std::uint8_t found = classOf(static_cast<std::uint8_t>(value));
        const auto is = [&](std::uint8_t bits) { return (found & bits) != 0; };
        const auto in = [&](std::string_view set) { return set.find(c) != std::string_view::npos; };
        const bool parameter = (c >= '0' && c <= '9') || c == ';' || c == '=' || c == '?';
        if (is(PARAMETER) != parameter || is(COLOUR) != (c == 'm') || is(CURSOR) != in(CURSOR_FINALS) ||
            is(LOOKING) != in(LOOKING_FINALS) || is(PLAIN_FINAL) != in(PLAIN_FINALS)) {
            return false;
        }
    }
    return true;
}
static_assert(classesAreAsNamed());

// Bit i stands for byte i of a block.
struct BlockMasks {
    std::uint64_t escapes;
    std::uint64_t brackets;
    std::uint64_t parameters;
    std::uint64_t colours;
    std::uint64_t cursor;
    std::uint64_t looking;
    std::uint64_t notFinals;  // no plain final byte
};

#ifndef __SSE2__
[[gnu::always_inline]] inline BlockMasks portableMasks(const std::uint8_t* block) noexcept {
    BlockMasks masks{0, 0, 0, 0, 0, 0, 0};
    for (int at = 0; at < 64; ++at) {
        const std::uint8_t bits = classOf(block[at]);
        masks.escapes |= std::uint64_t{block[at] == ESC} << at;
        masks.brackets |= std::uint64_t{block[at] == '['} << at;
        masks.parameters |= std::uint64_t{(bits & PARAMETER) != 0} << at;
        masks.colours |= std::uint64_t{(bits & COLOUR) != 0} << at;
        masks.cursor |= std::uint64_t{(bits & CURSOR) != 0} << at;
        masks.looking |= std::uint64_t{(bits & LOOKING) != 0} << at;
        masks.notFinals |= std::uint64_t{(bits & PLAIN_FINAL) == 0} << at;
    }
    return masks;
}
#endif

#ifdef __SSE2__
[[gnu::always_inline]] inline BlockMasks masksOf16(const std::uint8_t* bytes) noexcept {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const auto bits = [](__m128i lanes) { return static_cast<std::uint64_t>(_mm_movemask_epi8(lanes)); };
    const auto is = [&](char c) { return _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)); };
    const auto within = [&](char first, char last) {  // signed: bytes from 0x80 on are below
        return _mm_and_si128(_mm_cmpgt_epi8(chunk, _mm_set1_epi8(static_cast<char>(first - 1))),
                             _mm_cmplt_epi8(chunk, _mm_set1_epi8(static_cast<char>(last + 1))));
    };
    // The parameters are the bytes 0x30 to 0x3F that are digits or odd.
    const __m128i inThirties =
        _mm_cmpeq_epi8(_mm_and_si128(chunk, _mm_set1_epi8(static_cast<char>(0xF0))), _mm_set1_epi8(0x30));
    const __m128i odd = _mm_cmpeq_epi8(_mm_and_si128(chunk, _mm_set1_epi8(1)), _mm_set1_epi8(1));
    const __m128i parameter = _mm_and_si128(inThirties, _mm_or_si128(_mm_cmplt_epi8(chunk, _mm_set1_epi8(':')), odd));
    const __m128i colour = is('m');
    // F and f as one, by their case bit.
    const __m128i fOrF = _mm_cmpeq_epi8(_mm_or_si128(chunk, _mm_set1_epi8(0x20)), _mm_set1_epi8('f'));
    const __m128i cursor = _mm_or_si128(_mm_or_si128(within('A', 'D'), is('H')), fOrF);
    // l and n as one, apart from their bit 1.
    const __m128i lOrN = _mm_cmpeq_epi8(_mm_and_si128(chunk, _mm_set1_epi8(~2)), _mm_set1_epi8('l'));
    // J and K as one, apart from their bit 0.
    const __m128i jOrK = _mm_cmpeq_epi8(_mm_and_si128(chunk, _mm_set1_epi8(~1)), _mm_set1_epi8('J'));
    const __m128i looking = _mm_or_si128(jOrK, _mm_or_si128(is('s'), is('u')));
    const __m128i final = _mm_or_si128(_mm_or_si128(_mm_or_si128(cursor, colour), looking),
                                       _mm_or_si128(_mm_or_si128(is('h'), lOrN), is('\0')));
    return {bits(is(static_cast<char>(ESC))),
            bits(is('[')),
            bits(parameter),
            bits(colour),
            bits(cursor),
            bits(looking),
            bits(final) ^ 0xFFFF};
}

[[gnu::always_inline]] inline BlockMasks sse2Masks(const std::uint8_t* block) noexcept {
    BlockMasks masks{0, 0, 0, 0, 0, 0, 0};
#pragma GCC unroll 4
    for (int at = 0; at < 64; at += 16) {
        const BlockMasks part = masksOf16(block + at);
        masks.escapes |= part.escapes << at;
        masks.brackets |= part.brackets << at;
        masks.parameters |= part.parameters << at;
        masks.colours |= part.colours << at;
        masks.cursor |= part.cursor << at;
        masks.looking |= part.looking << at;
        masks.notFinals |= part.notFinals << at;
    }
    return masks;
}
#endif

#ifdef KARVEN_AVX2
// Class bit k of each of the 32 bytes: shifted into each byte's top bit. The
// shift is in 16-bit lanes, but a byte's top bit comes from its own bit k.
template <int k>
[[gnu::always_inline, gnu::target("avx2")]] inline std::uint64_t withClassBit(__m256i classes) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(classes, 7 - k)));
}

[[gnu::always_inline, gnu::target("avx2")]] inline std::uint64_t withNoneOf(__m256i classes,
                                                                            std::uint8_t bits) noexcept {
    const __m256i masked = _mm256_and_si256(classes, _mm256_set1_epi8(static_cast<char>(bits)));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(masked, _mm256_setzero_si256())));
}

[[gnu::always_inline, gnu::target("avx2")]] inline std::uint64_t withByte(__m256i chunk, std::uint8_t byte) noexcept {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(chunk, _mm256_set1_epi8(static_cast<char>(byte)))));
}

[[gnu::always_inline, gnu::target("avx2")]] inline __m256i tableOfHalves(
    const std::array<std::uint8_t, 16>& halves) noexcept {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(halves.data())));
}

[[gnu::target("avx2")]] inline BlockMasks avx2Masks(const std::uint8_t* block) noexcept {
    const __m256i byHigh = tableOfHalves(BY_HIGH_HALF);
    const __m256i byLow = tableOfHalves(BY_LOW_HALF);
    const __m256i lowHalf = _mm256_set1_epi8(0x0F);
    BlockMasks masks{0, 0, 0, 0, 0, 0, 0};
    for (int at = 0; at < 64; at += 32) {
        const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + at));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(chunk, 4), lowHalf);
        const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(byHigh, high),
                                                 _mm256_shuffle_epi8(byLow, _mm256_and_si256(chunk, lowHalf)));
        masks.escapes |= withByte(chunk, ESC) << at;
        masks.brackets |= withByte(chunk, '[') << at;
        masks.parameters |= withClassBit<0>(classes) << at;
        masks.colours |= withClassBit<3>(classes) << at;
        masks.cursor |= (withNoneOf(classes, CURSOR) ^ 0xFFFFFFFF) << at;
        masks.looking |= (withNoneOf(classes, LOOKING) ^ 0xFFFFFFFF) << at;
        masks.notFinals |= withNoneOf(classes, PLAIN_FINAL) << at;
    }
    return masks;
}
static_assert(PARAMETER == 1 << 0 && COLOUR == 1 << 3);
#endif

// The bits below bit `count`, for any count.
constexpr std::uint64_t bitsBelow(std::ptrdiff_t count) noexcept {
    if (count <= 0) return 0;
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// The search across blocks: what the bytes just before a block leave open.
class Search {
public:
    explicit Search(PlainSequences& found) noexcept : found_(found) {}

    // False, with found_ complete, where something else begins in the block.
    [[gnu::always_inline]] bool takeBlock(std::size_t offset, const BlockMasks& masks) noexcept {
        PlainSequences::Finals& finalsOfBlock = found_.blocks[offset / PlainSequences::BLOCK];
        if (open_ && masks.parameters == ~std::uint64_t{0}) {
            // A long sequence: the usual path reads it once and skips its copies.
            finalsOfBlock = {0, 0, 0, 0};
            found_.length = lastStart_ - 2;
            return false;
        }
        const std::uint64_t escapeTwoBefore = masks.escapes << 2 | escapes_ >> 62;
        const std::uint64_t bracketBefore = masks.brackets << 1 | brackets_ >> 63;
        const std::uint64_t starts = escapeTwoBefore & bracketBefore;   // where parameters begin
        const std::uint64_t strays = escapeTwoBefore & ~bracketBefore;  // two past an ESC with no "["
        // A run of parameters from a start carries into the byte after it;
        // a start that is no parameter is its own final byte.
        std::uint64_t sum;
        open_ = __builtin_add_overflow(masks.parameters, (starts & masks.parameters) + open_, &sum);
        const std::uint64_t finals = (sum & ~masks.parameters) | (starts & ~masks.parameters);
        finalsOfBlock = {starts, finals & masks.colours, finals & masks.cursor, finals & masks.looking};
        const std::uint64_t rejected = finals & masks.notFinals;
        if ((rejected | strays) != 0) {
            stopWithin(offset, starts, rejected, strays, finalsOfBlock);
            return false;
        }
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
    void stopWithin(std::size_t offset, std::uint64_t starts, std::uint64_t rejected, std::uint64_t strays,
                    PlainSequences::Finals& finalsOfBlock) noexcept {
        std::size_t length = ~std::size_t{0};
        if (strays != 0) length = offset + static_cast<std::size_t>(std::countr_zero(strays)) - 2;
        if (rejected != 0) {
            const std::uint64_t startsBefore = starts & bitsBelow(std::countr_zero(rejected) + 1);
            const std::size_t start =
                startsBefore != 0 ? offset + static_cast<std::size_t>(63 - std::countl_zero(startsBefore)) : lastStart_;
            length = std::min(length, start - 2);
        }
        const std::uint64_t kept = bitsBelow(static_cast<std::ptrdiff_t>(length) - static_cast<std::ptrdiff_t>(offset));
        finalsOfBlock.starts &= kept;
        finalsOfBlock.colours &= kept;
        finalsOfBlock.cursor &= kept;
        finalsOfBlock.looking &= kept;
        found_.length = length;
    }

    PlainSequences& found_;
    std::uint64_t escapes_ = 0;   // of the block before
    std::uint64_t brackets_ = 0;  // of the block before
    bool open_ = false;           // a run of parameters goes on past the block before
    std::size_t lastStart_ = 0;
};

template <BlockMasks (*masksOf)(const std::uint8_t*)>
[[gnu::always_inline]] inline void searchBlocks(const std::uint8_t* bytes, std::size_t size,
                                                PlainSequences& found) noexcept {
    constexpr std::size_t BLOCK = PlainSequences::BLOCK;
    found.full = false;
    Search search(found);
    std::size_t offset = 0;
    for (; size - offset >= BLOCK; offset += BLOCK) {
        if (offset == PlainSequences::BLOCKS * BLOCK) {
            found.full = true;
            break;
        }
        if (!search.takeBlock(offset, masksOf(bytes + offset))) return;
    }
    search.stopAt(offset);
}

#ifdef KARVEN_AVX2
// Flattened: the vector code must be inlined where AVX2 is enabled.
[[gnu::flatten, gnu::target("avx2")]] void searchWithAvx2(const std::uint8_t* bytes, std::size_t size,
                                                          PlainSequences& found) noexcept {
    searchBlocks<avx2Masks>(bytes, size, found);
}
#endif

void searchWithoutAvx2(const std::uint8_t* bytes, std::size_t size, PlainSequences& found) noexcept {
#ifdef __SSE2__
    searchBlocks<sse2Masks>(bytes, size, found);
#else
    searchBlocks<portableMasks>(bytes, size, found);
#endif
}

}  // namespace

void findPlainSequences(const std::uint8_t* bytes, std::size_t size, PlainSequences& found) noexcept {
#ifdef KARVEN_AVX2
    static const auto chosen = __builtin_cpu_supports("avx2") ? searchWithAvx2 : searchWithoutAvx2;
    chosen(bytes, size, found);
#else
    searchWithoutAvx2(bytes, size, found);
#endif
}

}  // namespace karven
