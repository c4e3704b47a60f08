#include "processor/ansi_scanner.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <optional>
#include <utility>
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
// Ctrl-Z: where TYPE stops showing a file.
constexpr std::uint8_t END_OF_FILE_MARK = 0x1A;
constexpr std::string_view COMMAND_CHARACTERS = "JKHFABCDhfnsumpl";

// Parameter: a byte the console driver reads as part of its parameters
// (digits; "=" and "?", which it passes over). Other: a byte that ends the
// driver's sequence while ours goes on.
enum class ByteClass : std::uint8_t { Other, Command, Quote, Separator, Parameter };

constexpr std::array<ByteClass, 256> buildByteClasses() {
    std::array<ByteClass, 256> classes{};
    for (int digit = '0'; digit <= '9'; ++digit) classes[static_cast<std::size_t>(digit)] = ByteClass::Parameter;
    classes['='] = ByteClass::Parameter;
    classes['?'] = ByteClass::Parameter;
    for (char c : COMMAND_CHARACTERS) classes[static_cast<std::uint8_t>(c)] = ByteClass::Command;
    classes[0] = ByteClass::Command;
    classes['"'] = ByteClass::Quote;
    classes['\''] = ByteClass::Quote;
    classes[';'] = ByteClass::Separator;
    return classes;
}
constexpr std::array<ByteClass, 256> BYTE_CLASSES = buildByteClasses();

constexpr ByteClass classOf(std::uint8_t byte) noexcept { return BYTE_CLASSES[byte]; }

// As the C library's isspace in the "C" locale.
constexpr bool isBlank(std::uint8_t byte) noexcept { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }
constexpr bool isDigit(std::uint8_t byte) noexcept { return byte >= '0' && byte <= '9'; }

// Adds the digits from next on to magnitude, wrapping at 16 bits; returns
// where they end. Summed in a local: a store to a member could alias the bytes.
[[gnu::always_inline]] inline const std::uint8_t* readDigits(const std::uint8_t* next, const std::uint8_t* end,
                                                             std::uint16_t& magnitude) noexcept {
    std::uint16_t sum = magnitude;
    for (; next != end && isDigit(*next); ++next) sum = static_cast<std::uint16_t>(sum * 10u + (*next - '0'));
    magnitude = sum;
    return next;
}

// As readDigits for the first two bytes (at least two are left), without a
// branch on how many are digits: most values in art's sequences have one or
// two, mixed at random, and readDigits after this then mostly stops at once.
// Where the bytes come in a steady pattern, readDigits alone is faster.
[[gnu::always_inline]] inline const std::uint8_t* readTwoDigits(const std::uint8_t* next,
                                                                std::uint16_t& magnitude) noexcept {
    const unsigned first = next[0] - unsigned{'0'};
    const unsigned second = next[1] - unsigned{'0'};
    const unsigned one = first < 10;
    const unsigned two = one & (second < 10);
    // sum * 10 + digit where there is a digit, else sum, in arithmetic: a
    // choice here would become a branch.
    const unsigned withFirst = magnitude * (1 + 9 * one) + (first & (0u - one));
    magnitude = static_cast<std::uint16_t>(withFirst * (1 + 9 * two) + (second & (0u - two)));
    return next + one + two;
}

// ANSI colour index to console colour number.
constexpr std::array<std::uint8_t, 8> COLOUR_MAP = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::uint8_t INTENSITY = 0x08;
constexpr std::uint8_t BLINK = 0x80;
constexpr std::uint8_t BACKGROUND_BITS = 0x70;
constexpr std::uint8_t FOREGROUND_COLOUR_BITS = 0x07;

// The first ESC from next on, or null. The text between two sequences of art
// is mostly shorter than 16 bytes, so those are looked at in place before the
// library's search is called.
const std::uint8_t* findEscape(const std::uint8_t* next, const std::uint8_t* end) noexcept {
#ifdef __SSE2__
    if (end - next >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next));
        const unsigned escapes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(ESC))));
        if (escapes != 0) return next + std::countr_zero(escapes);
        next += 16;
    }
#endif
    return static_cast<const std::uint8_t*>(std::memchr(next, ESC, static_cast<std::size_t>(end - next)));
}

// The first of two bytes from next on, or end, in one pass: a string that
// runs on for megabytes costs a single look at each byte.
const std::uint8_t* findEitherByByte(const std::uint8_t* next, const std::uint8_t* end, std::uint8_t first,
                                     std::uint8_t second) noexcept {
    while (next != end && *next != first && *next != second) ++next;
    return next;
}

// Up to the next 64-byte boundary, or a byte found: loads that straddle
// cache lines would halve the speed of the blocks after it.
const std::uint8_t* findEitherToBoundary(const std::uint8_t* next, const std::uint8_t* end, std::uint8_t first,
                                         std::uint8_t second) noexcept {
    const std::size_t toBoundary = (64 - reinterpret_cast<std::uintptr_t>(next) % 64) % 64;
    const std::uint8_t* const boundary = next + std::min<std::size_t>(toBoundary, static_cast<std::size_t>(end - next));
    return findEitherByByte(next, boundary, first, second);
}

#ifdef KARVEN_AVX2
[[gnu::target("avx2")]] inline __m256i eitherBytes(const std::uint8_t* at, __m256i firsts, __m256i seconds) noexcept {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_or_si256(_mm256_cmpeq_epi8(bytes, firsts), _mm256_cmpeq_epi8(bytes, seconds));
}

[[gnu::target("avx2")]] inline std::uint64_t maskOf(__m256i matches) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(matches));
}

// 128 bytes a step, looked at as one until something is there.
[[gnu::target("avx2")]] const std::uint8_t* findEitherWithAvx2(const std::uint8_t* next, const std::uint8_t* end,
                                                               std::uint8_t first, std::uint8_t second) noexcept {
    next = findEitherToBoundary(next, end, first, second);
    if (next != end && (*next == first || *next == second)) return next;
    const __m256i firsts = _mm256_set1_epi8(static_cast<char>(first));
    const __m256i seconds = _mm256_set1_epi8(static_cast<char>(second));
    for (; end - next >= 128; next += 128) {
        const __m256i a = eitherBytes(next, firsts, seconds), b = eitherBytes(next + 32, firsts, seconds);
        const __m256i c = eitherBytes(next + 64, firsts, seconds), d = eitherBytes(next + 96, firsts, seconds);
        if (maskOf(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))) == 0) continue;
        const std::uint64_t low = maskOf(a) | maskOf(b) << 32;
        if (low != 0) return next + std::countr_zero(low);
        return next + 64 + std::countr_zero(maskOf(c) | maskOf(d) << 32);
    }
    return findEitherByByte(next, end, first, second);
}
#endif

const std::uint8_t* findEitherWithoutAvx2(const std::uint8_t* next, const std::uint8_t* end, std::uint8_t first,
                                          std::uint8_t second) noexcept {
#ifdef __SSE2__
    const __m128i firsts = _mm_set1_epi8(static_cast<char>(first));
    const __m128i seconds = _mm_set1_epi8(static_cast<char>(second));
    const auto matches = [&](const std::uint8_t* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<std::uint64_t>(static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, firsts), _mm_cmpeq_epi8(bytes, seconds)))));
    };
    next = findEitherToBoundary(next, end, first, second);
    if (next != end && (*next == first || *next == second)) return next;
    for (; end - next >= 64; next += 64) {
        const std::uint64_t found =
            matches(next) | matches(next + 16) << 16 | matches(next + 32) << 32 | matches(next + 48) << 48;
        if (found != 0) return next + std::countr_zero(found);
    }
#endif
    return findEitherByByte(next, end, first, second);
}

const std::uint8_t* findEither(const std::uint8_t* next, const std::uint8_t* end, std::uint8_t first,
                               std::uint8_t second) noexcept {
#ifdef KARVEN_AVX2
    static const auto chosen = __builtin_cpu_supports("avx2") ? findEitherWithAvx2 : findEitherWithoutAvx2;
    return chosen(next, end, first, second);
#else
    return findEitherWithoutAvx2(next, end, first, second);
#endif
}

#ifdef __SSE2__
// Which bytes are digits: all ones where one is.
__m128i digitBytes(__m128i chunk) noexcept {
    // Compared as signed bytes: those from 0x80 on are below "0".
    return _mm_and_si128(_mm_cmpgt_epi8(chunk, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(chunk, _mm_set1_epi8('9' + 1)));
}

// The values whose colour edit changes something, as editOfColourValue has
// them; every other value leaves the attribute as it is.
constexpr std::array<std::pair<int, int>, 5> COLOUR_VALUE_RANGES = {{{0, 2}, {5, 5}, {7, 7}, {30, 37}, {40, 47}}};

// Where the values are from first to last: all ones. Unsigned: a value below
// first wraps to a large offset.
template <int first, int last>
__m128i valuesWithin(__m128i values) noexcept {
    const __m128i offset = _mm_sub_epi8(values, _mm_set1_epi8(static_cast<char>(first)));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(last - first))), offset);
}

// Where the values are in COLOUR_VALUE_RANGES: all ones. One range at a time,
// as constants.
template <std::size_t... range>
__m128i colourValues(__m128i values, std::index_sequence<range...>) noexcept {
    return (valuesWithin<COLOUR_VALUE_RANGES[range].first, COLOUR_VALUE_RANGES[range].second>(values) | ...);
}

// For each of the 32 bytes from bytes on, the value of a piece of up to two
// digits that would end there, 0 where the byte before is no digit; returns
// where such a piece would be a field that changes colours. The two bytes
// before bytes must be readable.
std::uint32_t pieceValues(const std::uint8_t* bytes, std::array<std::uint8_t, 32>& values) noexcept {
    std::uint32_t colourFields = 0;
    for (int half = 0; half < 32; half += 16) {
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + half - 1));
        const __m128i nextToLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + half - 2));
        const __m128i lastIsDigit = digitBytes(last);
        const __m128i units = _mm_and_si128(_mm_sub_epi8(last, _mm_set1_epi8('0')), lastIsDigit);
        const __m128i tens = _mm_and_si128(_mm_sub_epi8(nextToLast, _mm_set1_epi8('0')),
                                           _mm_and_si128(digitBytes(nextToLast), lastIsDigit));
        // Ten times as eight and two times, shifted in 16-bit lanes: a digit
        // shifted by 3 stays within its byte.
        const __m128i value = _mm_add_epi8(units, _mm_add_epi8(_mm_slli_epi16(tens, 3), _mm_slli_epi16(tens, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values.data() + half), value);
        const __m128i colourValue = colourValues(value, std::make_index_sequence<COLOUR_VALUE_RANGES.size()>());
        const auto colours = _mm_movemask_epi8(_mm_and_si128(colourValue, lastIsDigit));
        colourFields |= static_cast<std::uint32_t>(colours) << half;
    }
    return colourFields;
}

// Which of the 32 bytes from bytes on are digits, and which are ";".
struct ParameterMasks {
    std::uint32_t digits;
    std::uint32_t separators;
};

ParameterMasks parameterMasks(const std::uint8_t* bytes) noexcept {
    const auto masksOf16 = [](const std::uint8_t* at) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i separators = _mm_cmpeq_epi8(chunk, _mm_set1_epi8(';'));
        return ParameterMasks{static_cast<std::uint32_t>(_mm_movemask_epi8(digitBytes(chunk))),
                              static_cast<std::uint32_t>(_mm_movemask_epi8(separators))};
    };
    const ParameterMasks low = masksOf16(bytes);
    const ParameterMasks high = masksOf16(bytes + 16);
    return {low.digits | high.digits << 16, low.separators | high.separators << 16};
}

#endif

// Eight bytes as a number whose lowest byte is the first.
std::uint64_t loadWord(const std::uint8_t* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// The low count bytes of a word.
constexpr std::uint64_t firstBytes(std::size_t count) noexcept {
    return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

// How many of the 8 bytes from bytes on come before the first one outside
// "0".."9", ":", ";", 8 when none is, without a branch per byte. Sequences of
// art are mostly these bytes.
inline unsigned parameterBytes(const std::uint8_t* bytes) noexcept {
#ifdef __SSE2__
    const __m128i word = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    // Compared as signed bytes: those from 0x80 on are below "0". The eight
    // zero bytes above the word are outside, so the count stops at 8.
    const __m128i inside =
        _mm_and_si128(_mm_cmpgt_epi8(word, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(word, _mm_set1_epi8(';' + 1)));
    return static_cast<unsigned>(std::countr_zero(~static_cast<unsigned>(_mm_movemask_epi8(inside))));
#else
    // A byte is inside when its high half is 3 and its low half is below 12.
    constexpr std::uint64_t ONES = 0x0101010101010101;
    const std::uint64_t word = loadWord(bytes);
    const std::uint64_t highNotThree = (word & (0xF0 * ONES)) ^ (0x30 * ONES);
    const std::uint64_t lowAboveEleven = ((word & (0x0F * ONES)) + 0x04 * ONES) & (0x10 * ONES);
    // Each byte is now 0 when inside, else 1 to 15: its top bit marks it.
    const std::uint64_t outside = (((highNotThree | lowAboveEleven) >> 4) + 0x7F * ONES) & (0x80 * ONES);
    return static_cast<unsigned>(std::countr_zero(outside)) / 8;
#endif
}

// The first length + 1 bytes of a word, for length 0 to 7.
constexpr std::uint64_t throughByte(std::uint64_t word, unsigned length) noexcept {
    return word & (~std::uint64_t{0} >> (8 * (7 - length)));
}

// Whether a copy of the sequence that ends at after follows it at once; the
// first eight bytes in place first, as most sequences that follow differ there.
bool copyFollows(const std::uint8_t* sequence, const std::uint8_t* after, const std::uint8_t* end) noexcept {
    const std::size_t length = static_cast<std::size_t>(after - sequence);
    if (static_cast<std::size_t>(end - after) < length + 8) return false;
    const std::uint64_t differing = (loadWord(after) ^ loadWord(sequence)) & firstBytes(length);
    return differing == 0 && (length <= 8 || std::memcmp(after + 8, sequence + 8, length - 8) == 0);
}

// Past the copies that follow, the first known to be one. Once carried out,
// a sequence that does not step the cursor changes nothing when it comes
// again, so its copies are only compared, in blocks where there are many:
// bytes each equal to the one a sequence earlier are copies.
const std::uint8_t* skipCopies(const std::uint8_t* sequence, const std::uint8_t* after,
                               const std::uint8_t* end) noexcept {
    const std::size_t length = static_cast<std::size_t>(after - sequence);
    const auto repeats = [&](std::size_t span) {
        return static_cast<std::size_t>(end - after) >= span && std::memcmp(after, after - length, span) == 0;
    };
    after += length;
    const std::size_t block = length * std::max<std::size_t>(1, 4096 / length);
    while (repeats(block)) after += block;
    while (repeats(length)) after += length;
    return after;
}

constexpr bool placesCursor(std::uint8_t command) noexcept {
    return command == 'H' || command == 'f' || command == 'F';
}

constexpr std::size_t BLOCK = PlainSequences::BLOCK;

// A kind's finals in one block, those from offset from to offset to.
std::uint64_t finalsIn(const PlainSequences& found, std::uint64_t PlainSequences::Finals::*kind, std::size_t block,
                       std::size_t from, std::size_t to) noexcept {
    std::uint64_t bits = found.blocks[block].*kind;
    const std::size_t first = block * BLOCK;
    if (from > first) bits &= ~std::uint64_t{0} << (from - first);
    if (to < first + BLOCK) bits &= (std::uint64_t{1} << (to - first)) - 1;
    return bits;
}

// The offset of the last final of a kind from offset from to offset to for
// which isIt holds, visiting them from the last back; none when it holds for
// none.
template <typename IsIt>
std::optional<std::size_t> lastFinal(const PlainSequences& found, std::uint64_t PlainSequences::Finals::*kind,
                                     std::size_t from, std::size_t to, IsIt isIt) noexcept {
    for (std::size_t block = (to + BLOCK - 1) / BLOCK; block-- > from / BLOCK;) {
        for (std::uint64_t bits = finalsIn(found, kind, block, from, to); bits != 0;) {
            const int bit = 63 - std::countl_zero(bits);
            bits ^= std::uint64_t{1} << bit;
            const std::size_t offset = block * BLOCK + static_cast<std::size_t>(bit);
            if (isIt(offset)) return offset;
        }
    }
    return std::nullopt;
}

// The offset of the first final of a kind from offset from to offset to.
std::optional<std::size_t> firstFinal(const PlainSequences& found, std::uint64_t PlainSequences::Finals::*kind,
                                      std::size_t from, std::size_t to) noexcept {
    for (std::size_t block = from / BLOCK; block * BLOCK < to; ++block) {
        if (const std::uint64_t bits = finalsIn(found, kind, block, from, to); bits != 0)
            return block * BLOCK + static_cast<std::size_t>(std::countr_zero(bits));
    }
    return std::nullopt;
}

// Each final of a kind from offset from to offset to, in order.
template <typename Visit>
void eachFinal(const PlainSequences& found, std::uint64_t PlainSequences::Finals::*kind, std::size_t from,
               std::size_t to, Visit visit) noexcept {
    for (std::size_t block = from / BLOCK; block * BLOCK < to; ++block) {
        for (std::uint64_t bits = finalsIn(found, kind, block, from, to); bits != 0; bits &= bits - 1)
            visit(block * BLOCK + static_cast<std::size_t>(std::countr_zero(bits)));
    }
}

}  // namespace

namespace {

// Each edit is what the console operations named beside it do to any attribute.
constexpr AttributeEdit editOfColourValue(int value) noexcept {
    switch (value) {
    case 0:  // foreground 7, background 0, intensity off
        return {0x00, 0x07};
    case 1:  // intensity on
        return {static_cast<std::uint8_t>(~INTENSITY), INTENSITY};
    case 2:  // intensity off
        return {static_cast<std::uint8_t>(~INTENSITY), 0x00};
    case 5:  // attribute OR 0x80
        return {static_cast<std::uint8_t>(~BLINK), BLINK};
    case 7:  // foreground 0, background 7, intensity off
        return {0x00, 0x70};
    default:
        break;
    }
    if (value >= 30 && value <= 37) {
        // setForeground(map + the current intensity): the background and the
        // intensity stay, blink is cleared.
        return {static_cast<std::uint8_t>(BACKGROUND_BITS | INTENSITY), COLOUR_MAP[value - 30]};
    }
    if (value >= 40 && value <= 47) {
        return {static_cast<std::uint8_t>(~BACKGROUND_BITS), static_cast<std::uint8_t>(COLOUR_MAP[value - 40] << 4)};
    }
    return {};
}

constexpr int COLOUR_VALUES = 48;  // 0-47; every other value changes nothing

// One more edit at the end, changing nothing, for every other value.
constexpr std::array<AttributeEdit, COLOUR_VALUES + 1> buildColourEdits() {
    std::array<AttributeEdit, COLOUR_VALUES + 1> edits{};
    for (int value = 0; value < COLOUR_VALUES; ++value)
        edits[static_cast<std::size_t>(value)] = editOfColourValue(value);
    return edits;
}
constexpr std::array<AttributeEdit, COLOUR_VALUES + 1> COLOUR_EDITS = buildColourEdits();

#ifdef __SSE2__
// The ranges the vector code picks colour values by agree with the table.
constexpr bool colourValueRangesAgree() {
    for (int value = 0; value < 256; ++value) {
        bool inRange = false;
        for (const auto& [first, last] : COLOUR_VALUE_RANGES) inRange |= value >= first && value <= last;
        const bool changes =
            value < COLOUR_VALUES && !(COLOUR_EDITS[static_cast<std::size_t>(value)] == AttributeEdit{});
        if (inRange != changes) return false;
    }
    return true;
}
static_assert(colourValueRangesAgree());
#endif

// The edit of a piece, a field or empty. Chosen, not branched on: colour runs
// mix the values at random. A negative value is large here, and an empty
// piece larger still.
AttributeEdit colourEditOfPiece(std::int16_t value, bool present) noexcept {
    const unsigned index = static_cast<std::uint16_t>(value) | (static_cast<unsigned>(present) - 1u);
    return COLOUR_EDITS[std::min<unsigned>(index, COLOUR_VALUES)];
}

}  // namespace

AttributeEdit colourEdit(std::int16_t value) noexcept { return colourEditOfPiece(value, true); }

static_assert((FOREGROUND_COLOUR_BITS | INTENSITY | BACKGROUND_BITS | BLINK) == 0xFF);

[[gnu::always_inline]] inline void AnsiScanner::FieldReader::read(const std::uint8_t* next,
                                                                  const std::uint8_t* end) noexcept {
    present = true;
    if (step == Step::Leading) {
        while (next != end && isBlank(*next)) ++next;
        if (next == end) return;
        if (*next == '-' || *next == '+') negative = *next++ == '-';
        step = Step::Digits;
    }
    if (step == Step::Digits) {
        next = readDigits(next, end, magnitude);
        if (next != end) step = Step::Done;
    }
}

std::int16_t AnsiScanner::FieldReader::value() const noexcept {
    const std::uint16_t bits = negative ? static_cast<std::uint16_t>(0u - magnitude) : magnitude;
    return static_cast<std::int16_t>(bits);
}

// Without a branch, as pieces come in any order of empty and not: the value
// goes to the first free slot, which it keeps only when the piece is a field.
// Each slot is chosen on its own, so that the summary stays in registers.
[[gnu::always_inline]] inline void AnsiScanner::Summary::endPiece(std::int16_t value, bool present) noexcept {
    count = firstPieceDone ? count : value;
    firstPieceDone = true;
    leadingFields[0] = fieldsSeen == 0 ? value : leadingFields[0];
    leadingFields[1] = fieldsSeen == 1 ? value : leadingFields[1];
    fieldsSeen += static_cast<int>(present & (fieldsSeen < 2));
    colours = colours.then(colourEditOfPiece(value, present));
}

[[gnu::always_inline]] inline void AnsiScanner::Summary::endField() noexcept {
    endPiece(field.value(), field.present);
    field = {};
}

void AnsiScanner::feed(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* next = bytes.data();
    const std::uint8_t* const end = next + bytes.size();
    while (next != end) {
        if (!inStep_) {
            next = scanOutOfStep(next, end);
            continue;
        }
        switch (phase_) {
        case Phase::Text:
            next = scanText(next, end);
            break;
        case Phase::SecondByte:
            takeSecondByte(*next++);
            break;
        case Phase::Parameters:
            next = scanParameters(next, end);
            break;
        case Phase::Quoted:
            next = scanQuoted(next, end);
            break;
        }
    }
    clearPendingWindow();
}

// Text and the whole common sequences in it, in one loop; any other sequence
// opens and runs straight on into its parameters, most ending in this call.
const std::uint8_t* AnsiScanner::scanText(const std::uint8_t* next, const std::uint8_t* end) noexcept {
    for (;;) {
        next = skimPlainSequences(next, end);
        const std::uint8_t* const escape = playKnownSequences(next, end);
        if (escape == nullptr) return end;
        next = escape + 1;
        const std::uint8_t* const after = takeWholeSequence(next, end);
        if (after == nullptr) break;
        next = after;
    }
    openSequence();
    if (next == end) return end;
    takeSecondByte(*next++);
    if (phase_ != Phase::Parameters || !inStep_) return next;
    return scanParameters(next, end);
}

// Text and plain sequences from next on, carried out in bulk; returns where
// something else begins, or the last bytes of the read.
const std::uint8_t* AnsiScanner::skimPlainSequences(const std::uint8_t* next, const std::uint8_t* end) noexcept {
    PlainSequences found;
    const console::Window window = screen_.window();
    Pen pen = this->pen();
    for (;;) {
        findPlainSequences(next, static_cast<std::size_t>(end - next), found);
        const std::uint8_t* const after = carryOutPlain(next, found, end, pen, window);
        const bool goesOn = found.full || after > next + found.length;
        next = after;
        if (!goesOn) break;
    }
    setPen(pen);
    return next;
}

// As carrying the sequences out one by one: up to each that looks at the
// pen, in bulk, and that one as it comes. Copies straight after it change
// nothing more (none of them steps the cursor), in the stretch or past it.
// Returns where the stretch ends, its copies included.
const std::uint8_t* AnsiScanner::carryOutPlain(const std::uint8_t* base, const PlainSequences& found,
                                               const std::uint8_t* end, Pen& pen,
                                               const console::Window& window) noexcept {
    std::size_t from = 0;
    while (const std::optional<std::size_t> looking =
               firstFinal(found, &PlainSequences::Finals::looking, from, found.length)) {
        carryOutUnseen(base, found, from, *looking, end, pen, window);
        setPen(pen);
        const std::uint8_t* const escape = base + parametersOf(found, *looking) - 2;
        const std::uint8_t* const after = base + *looking + 1;
        carryOutOther(after[-1], {reinterpret_cast<const char*>(escape), static_cast<std::size_t>(after - escape)});
        pen = this->pen();
        const std::uint8_t* const past = copyFollows(escape, after, end) ? skipCopies(escape, after, end) : after;
        if (past >= base + found.length) return past;
        from = static_cast<std::size_t>(past - base);
    }
    carryOutUnseen(base, found, from, found.length, end, pen, window);
    return base + found.length;
}

// The sequences from offset from to offset to, where nothing looks at the
// pen between them: of the colours only those from the last that sets every
// bit count, of the moves only those from the last place inside the window.
void AnsiScanner::carryOutUnseen(const std::uint8_t* base, const PlainSequences& found, std::size_t from,
                                 std::size_t to, const std::uint8_t* end, Pen& pen,
                                 const console::Window& window) noexcept {
    using Finals = PlainSequences::Finals;
    AttributeEdit colours{};
    lastFinal(found, &Finals::colours, from, to, [&](std::size_t offset) {
        colours = actionOfPlain(base, found, offset, end).colours.then(colours);
        return colours.keep == 0;
    });
    // Every place after the last one inside the window lands outside it and
    // leaves the cursor alone: from there on only the moves count.
    std::optional<Action> placed;
    const std::optional<std::size_t> place = lastFinal(found, &Finals::cursor, from, to, [&](std::size_t offset) {
        if (!placesCursor(base[offset])) return false;
        const Action action = actionOfPlain(base, found, offset, end);
        if (Pen::placesInside(action, window)) placed = action;
        return placed.has_value();
    });
    if (placed) pen.carryOut(*placed, window);
    eachFinal(found, &Finals::cursor, place ? *place + 1 : from, to, [&](std::size_t offset) {
        if (!placesCursor(base[offset])) pen.carryOut(actionOfPlain(base, found, offset, end), window);
    });
    pen.attribute = colours.applyTo(pen.attribute);
}

// Where the parameters of the sequence whose command is at offset begin: at
// the last start up to it, in its block or, for a long one, before.
std::size_t AnsiScanner::parametersOf(const PlainSequences& found, std::size_t offset) noexcept {
    std::size_t block = offset / BLOCK;
    std::uint64_t starts = found.blocks[block].starts & (~std::uint64_t{0} >> (63 - offset % BLOCK));
    while (starts == 0) starts = found.blocks[--block].starts;
    return block * BLOCK + static_cast<std::size_t>(63 - std::countl_zero(starts));
}

// What the plain sequence whose command is at offset does: known by its
// bytes, or parsed and then known.
AnsiScanner::Action AnsiScanner::actionOfPlain(const std::uint8_t* base, const PlainSequences& found,
                                               std::size_t offset, const std::uint8_t* end) noexcept {
    const std::uint8_t* const parameters = base + parametersOf(found, offset);
    std::uint64_t key = 0;
    const bool keyed = keyOf(parameters, base + offset, end, key);
    if (!keyed) {
        Action action;
        parseWholeSequence(parameters, end, action);
        return action;
    }
    KnownSequence& known = slotOf(key);
    if (known.key != key) {
        known.key = key;
        parseWholeSequence(parameters, end, known.action);
    }
    return known.action;
}

// A short sequence's key: its bytes from parameters through its command, when
// they are digits and ";" only and fit in 8 bytes.
bool AnsiScanner::keyOf(const std::uint8_t* parameters, const std::uint8_t* command, const std::uint8_t* end,
                        std::uint64_t& key) noexcept {
    const auto length = static_cast<unsigned>(command - parameters);
    if (end - parameters < 8 || length >= 8 || parameterBytes(parameters) != length) return false;
    key = throughByte(loadWord(parameters), length);
    return true;
}

// The text from next on and the known moves and colours in it, as long as
// they come; returns the ESC of the first other sequence, null at the end.
[[gnu::always_inline]] inline const std::uint8_t* AnsiScanner::playKnownSequences(const std::uint8_t* next,
                                                                                  const std::uint8_t* end) noexcept {
    const console::Window window = screen_.window();
    Pen pen = this->pen();
    const std::uint8_t* escape = nullptr;
    for (;;) {
        escape = findEscape(next, end);
        if (escape == nullptr) break;
        const std::uint8_t* after = escape + 1;
        const Action* const action = knownMoveOrColour(after, end);
        if (action == nullptr) break;
        pen.carryOut(*action, window);
        next = after;
    }
    setPen(pen);
    return escape;
}

// A known move or colour at next, the byte after ESC, with next moved past
// it; null for any other sequence. Its bytes up to 8 after ESC[ are its key.
// A known move or colour costs less to carry out again than to look for
// copies of it.
[[gnu::always_inline]] inline const AnsiScanner::Action* AnsiScanner::knownMoveOrColour(
    const std::uint8_t*& next, const std::uint8_t* end) noexcept {
    if (end - next < 9 || *next != '[') return nullptr;
    const std::uint64_t word = loadWord(next + 1);
    const unsigned length = parameterBytes(next + 1);
    if (length == 8 || classOf(next[1 + length]) != ByteClass::Command) return nullptr;
    // The bytes before the command are parameters, so the key tells where
    // the command stands, byte 0 included.
    const std::uint64_t key = throughByte(word, length);
    const KnownSequence& known = slotOf(key);
    if (known.key != key || known.action.kind == Action::Kind::Other) return nullptr;
    next += 2 + length;
    return &known.action;
}

// Where a key stands in the table; a later sequence with the same slot takes
// it. What a sequence does depends on its bytes alone, so the scanners of a
// thread share one table: it is large, and a scanner is made per file.
[[gnu::always_inline]] inline AnsiScanner::KnownSequence& AnsiScanner::slotOf(std::uint64_t key) noexcept {
    static thread_local std::array<KnownSequence, std::size_t{1} << KNOWN_SEQUENCE_BITS> knownSequences;
    return knownSequences[(key * 0x9E3779B97F4A7C15u) >> (64 - KNOWN_SEQUENCE_BITS)];
}

// The common sequence, ESC[ with digits, "=", "?" and ";" up to its command,
// all in this read, taken in one pass with nothing kept: in step throughout,
// and with no blank or sign a value is the digits its piece starts with.
// Anything else (a quote, another byte, the end of the read) returns null and
// the sequence is read from its ESC as usual. A short one becomes known.
const std::uint8_t* AnsiScanner::takeWholeSequence(const std::uint8_t* next, const std::uint8_t* end) noexcept {
    if (next == end || *next != '[') return nullptr;
    const std::uint8_t* const parameters = next + 1;
    Action action;
    const std::uint8_t* const command = parseWholeSequence(parameters, end, action);
    if (command == nullptr) return nullptr;
    // Only the shapes knownMoveOrColour looks up: no "=" or "?".
    if (std::uint64_t key = 0; keyOf(parameters, command, end, key)) slotOf(key) = {key, action};
    return finishWholeSequence(next - 1, command, end, action);
}

// Where the command stands, and what the sequence does; null as above.
const std::uint8_t* AnsiScanner::parseWholeSequence(const std::uint8_t* parameters, const std::uint8_t* end,
                                                    Action& action) noexcept {
    Summary summary;
    const std::uint8_t* command = nullptr;
#ifdef __SSE2__
    if (end - parameters >= 32) command = summary.readSmallPieces(parameters);
#endif
    if (command == nullptr) command = summary.readPieces(parameters, end);
    if (command == nullptr) return nullptr;
    action = summary.actionOf(*command);
    return command;
}

// The parameters of a whole sequence, piece by piece, into a fresh summary.
// Both readers work on a local summary, kept in registers, as stores to a
// member could alias the bytes read.
const std::uint8_t* AnsiScanner::Summary::readPieces(const std::uint8_t* parameters, const std::uint8_t* end) noexcept {
    Summary summary;
    const std::uint8_t* next = parameters;
    for (;;) {
        const std::uint8_t* const piece = next;
        std::uint16_t magnitude = 0;
        if (end - next >= 2) next = readTwoDigits(next, magnitude);
        next = readDigits(next, end, magnitude);
        while (next != end && classOf(*next) == ByteClass::Parameter) ++next;
        if (next == end) return nullptr;
        const ByteClass kind = classOf(*next);
        if (kind != ByteClass::Separator && kind != ByteClass::Command) return nullptr;
        summary.endPiece(static_cast<std::int16_t>(magnitude), next != piece);
        if (kind == ByteClass::Command) break;
        ++next;
    }
    summary.parametersPresent = next != parameters;
    *this = summary;
    return next;
}

#ifdef __SSE2__
// As readPieces where the 32 bytes from parameters hold the command and only
// digits and ";" before it, no value with more than two: most of art's
// colour runs. Null, with the summary untouched, for any other sequence.
const std::uint8_t* AnsiScanner::Summary::readSmallPieces(const std::uint8_t* parameters) noexcept {
    const ParameterMasks masks = parameterMasks(parameters);
    const std::uint32_t digitsOrSeparators = masks.digits | masks.separators;
    if (digitsOrSeparators == ~std::uint32_t{0}) return nullptr;
    const int length = std::countr_zero(~digitsOrSeparators);
    if (classOf(parameters[length]) != ByteClass::Command) return nullptr;
    const std::uint64_t before = (std::uint64_t{1} << length) - 1;
    const std::uint64_t digits = masks.digits & before;
    if (!valuesAreSmall(digits)) return nullptr;
    // ESC and "[" stand before the parameters, as foldPieces needs.
    Summary summary;
    summary.foldPieces(parameters, digits, (masks.separators & before) | (before + 1));
    summary.parametersPresent = length != 0;
    *this = summary;
    return parameters + length;
}

// No value of three digits or more among the digits' bits.
constexpr bool AnsiScanner::Summary::valuesAreSmall(std::uint64_t digits) noexcept {
    return (digits & (digits >> 1) & (digits >> 2)) == 0;
}

// The pieces of the bytes from bytes on that end at the bits of ends, the
// digits at the bits of digits, each of up to two digits; the two bytes before
// bytes must be readable. Every piece's value is worked out at once, so each
// costs a few instructions and none waits for the one before.
void AnsiScanner::Summary::foldPieces(const std::uint8_t* bytes, std::uint64_t digits, std::uint64_t ends) noexcept {
    std::array<std::uint8_t, 32> values;
    const std::uint32_t colourFields = pieceValues(bytes, values);
    const std::uint64_t unitAt = digits << 1;  // bit i: byte i - 1 is a digit, so a piece ending at i is a field
    Summary summary = *this;
    for (; ends != 0 && summary.fieldsSeen < 2; ends &= ends - 1) {
        const int pieceEnd = std::countr_zero(ends);
        summary.endPiece(values[static_cast<std::size_t>(pieceEnd)], ((unitAt >> pieceEnd) & 1) != 0);
    }
    // Past the first two fields a piece changes only the colours, and only
    // a field of a colour value changes them.
    for (ends &= colourFields; ends != 0; ends &= ends - 1) {
        const auto value = values[static_cast<std::size_t>(std::countr_zero(ends))];
        summary.colours = summary.colours.then(colourEdit(value));
    }
    *this = summary;
}

// The loop of takeDigitPieces once two fields are seen, over blocks of 32
// bytes from next on that hold only pieces of up to two digits, each ended by
// ";", up to their last ";"; returns where they stop. The two bytes before
// next must lie in the read.
const std::uint8_t* AnsiScanner::Summary::foldPieceBlocks(const std::uint8_t* next, const std::uint8_t* end) noexcept {
    while (end - next >= 32) {
        const ParameterMasks masks = parameterMasks(next);
        const int length = std::countr_zero(~(masks.digits | masks.separators));
        const std::uint64_t separators = masks.separators & ((std::uint64_t{1} << length) - 1);
        if (separators == 0) break;
        const int lastEnd = 63 - std::countl_zero(separators);
        const std::uint64_t digits = masks.digits & ((std::uint64_t{1} << lastEnd) - 1);
        if (!valuesAreSmall(digits)) break;
        foldPieces(next, digits, separators);
        next += lastEnd + 1;
    }
    return next;
}
#endif

// Nothing was kept of a whole sequence: the sysop's copy comes from the read.
const std::uint8_t* AnsiScanner::finishWholeSequence(const std::uint8_t* escape, const std::uint8_t* command,
                                                     const std::uint8_t* end, Action action) noexcept {
    const std::uint8_t* const after = command + 1;
    carryOut(*command, action, {reinterpret_cast<const char*>(escape), static_cast<std::size_t>(after - escape)});
    if (copyFollows(escape, after, end) && !action.stepsCursor()) return skipCopies(escape, after, end);
    return after;
}

void AnsiScanner::takeSecondByte(std::uint8_t byte) noexcept {
    if (inStep_ && byte == END_OF_FILE_MARK) noteEndOfFileMark(DriverPhase::Escape);
    record(&byte, &byte + 1);
    if (classOf(byte) == ByteClass::Command) {
        finishSequence(byte);  // the driver shows the byte: both at rest
        return;
    }
    phase_ = Phase::Parameters;
    if (inStep_ && byte != '[') leaveStep(byte == ESC ? DriverPhase::Escape : DriverPhase::Text);
}

// In step, as far as the range goes; out of step the range is one byte.
const std::uint8_t* AnsiScanner::scanParameters(const std::uint8_t* next, const std::uint8_t* end) noexcept {
    const std::uint8_t* const first = next;
    while (next != end) {
        if (inStep_ && summary_.field.fresh()) {
            next = takeDigitPieces(next, end);
            if (next == end) break;
        }
        const ByteClass kind = classOf(*next);
        if (kind == ByteClass::Command) {
            summary_.endField();
            record(first, next + 1);
            finishSequence(*next);
            return next + 1;
        }
        summary_.parametersPresent = true;
        if (kind == ByteClass::Separator) {
            summary_.endField();
            ++next;
        } else if (kind == ByteClass::Parameter || !inStep_) {
            const std::uint8_t* run = next + 1;
            if (inStep_) {
                while (run != end && classOf(*run) == ByteClass::Parameter) ++run;
            }
            summary_.field.read(next, run);
            next = run;
        } else if (kind == ByteClass::Quote) {
            summary_.field.stopReading();
            quote_ = *next;
            phase_ = Phase::Quoted;
            record(first, next + 1);
            return next + 1;
        } else {
            if (*next == END_OF_FILE_MARK) noteEndOfFileMark(DriverPhase::Parameters);
            // The driver's sequence ends here and ours goes on, so from now on
            // a quote is only a byte of the piece.
            leaveStep(DriverPhase::Text);
            summary_.field.read(next, next + 1);
            record(first, next + 1);
            return next + 1;
        }
    }
    record(first, end);
    return end;
}

// In step, pieces of digits each ended by ";" need no reader: a value is
// its digits. The piece that ends otherwise goes to the reader.
// The summary is worked on in a local, kept in registers, as stores to a
// member could alias the bytes read. Past the first two fields a piece
// changes only the colours, which is all a long run of pieces then costs.
const std::uint8_t* AnsiScanner::takeDigitPieces(const std::uint8_t* next, const std::uint8_t* end) noexcept {
    const std::uint8_t* const first = next;
    Summary summary = summary_;
    for (;;) {
#ifdef __SSE2__
        if (summary.fieldsSeen == 2 && next - first >= 2) next = summary.foldPieceBlocks(next, end);
#endif
        const std::uint8_t* const piece = next;
        std::uint16_t magnitude = 0;
        next = readDigits(next, end, magnitude);
        if (next == end || *next != ';') {
            if (next != piece) summary.field.read(piece, next);
            break;
        }
        const auto value = static_cast<std::int16_t>(magnitude);
        if (summary.fieldsSeen < 2) {
            summary.endPiece(value, next != piece);
        } else {
            summary.colours = summary.colours.then(colourEditOfPiece(value, next != piece));
        }
        ++next;
    }
    if (next != first) summary.parametersPresent = true;
    summary_ = summary;
    return next;
}

// Until the first end-of-file mark inside a sequence, one is looked for too.
const std::uint8_t* AnsiScanner::scanQuoted(const std::uint8_t* next, const std::uint8_t* end) noexcept {
    const std::uint8_t* closing = nullptr;
    if (markPhase_ == DriverPhase::Text) {
        const std::uint8_t* const found = findEither(next, end, quote_, END_OF_FILE_MARK);
        if (found != end && *found == END_OF_FILE_MARK) noteEndOfFileMark(DriverPhase::Quoted);
        closing = found != end && *found == quote_ ? found : nullptr;
    }
    if (markPhase_ != DriverPhase::Text && closing == nullptr) {
        closing = static_cast<const std::uint8_t*>(std::memchr(next, quote_, static_cast<std::size_t>(end - next)));
    }
    if (closing == nullptr) {
        record(next, end);
        return end;
    }
    const std::uint8_t* const after = closing + 1;
    record(next, after);
    phase_ = Phase::Parameters;
    return after;
}

// Byte by byte, each to the driver and to the sequence, until both are at
// rest or both open a sequence at the same ESC.
const std::uint8_t* AnsiScanner::scanOutOfStep(const std::uint8_t* next, const std::uint8_t* end) noexcept {
    while (next != end) {
        const std::uint8_t* const byte = next++;
        if (*byte == END_OF_FILE_MARK && driver_ != DriverPhase::Text) noteEndOfFileMark(driver_);
        stepDriver(*byte);
        switch (phase_) {
        case Phase::Text:
            if (*byte == ESC) openSequence();
            break;
        case Phase::SecondByte:
            takeSecondByte(*byte);
            break;
        case Phase::Parameters:
            scanParameters(byte, next);
            break;
        case Phase::Quoted:  // quotes open only in step
            assert(false);
            break;
        }
        if ((phase_ == Phase::Text && driver_ == DriverPhase::Text) ||
            (phase_ == Phase::SecondByte && driver_ == DriverPhase::Escape)) {
            inStep_ = true;
            break;
        }
    }
    return next;
}

void AnsiScanner::stepDriver(std::uint8_t byte) noexcept {
    switch (driver_) {
    case DriverPhase::Text:
        if (byte == ESC) driver_ = DriverPhase::Escape;
        break;
    case DriverPhase::Escape:
        if (byte == '[')
            driver_ = DriverPhase::Parameters;
        else if (byte != ESC)
            driver_ = DriverPhase::Text;
        break;
    case DriverPhase::Parameters:
        switch (classOf(byte)) {
        case ByteClass::Parameter:
        case ByteClass::Separator:
            break;
        case ByteClass::Quote:
            driverQuote_ = byte;
            driver_ = DriverPhase::Quoted;
            break;
        default:
            if (byte == 'p') reassignFound_ = true;
            driver_ = DriverPhase::Text;
            break;
        }
        break;
    case DriverPhase::Quoted:
        if (byte == driverQuote_) driver_ = DriverPhase::Parameters;
        break;
    }
}

AnsiScanner::DriverPhase AnsiScanner::driverPhase() const noexcept {
    if (!inStep_) return driver_;
    // In step the driver reads the open sequence as it is collected.
    switch (phase_) {
    case Phase::Text:
        return DriverPhase::Text;
    case Phase::SecondByte:
        return DriverPhase::Escape;
    case Phase::Parameters:
        return DriverPhase::Parameters;
    case Phase::Quoted:
        return DriverPhase::Quoted;
    }
    return DriverPhase::Parameters;
}

void AnsiScanner::noteEndOfFileMark(DriverPhase driver) noexcept {
    if (markPhase_ == DriverPhase::Text) markPhase_ = driver;
}

void AnsiScanner::leaveStep(DriverPhase driver) noexcept {
    inStep_ = false;
    driver_ = driver;
}

void AnsiScanner::openSequence() noexcept {
    phase_ = Phase::SecondByte;
    sequenceBuffer_[0] = static_cast<char>(ESC);
    recorded_ = 1;
    summary_ = {};
}

void AnsiScanner::record(const std::uint8_t* first, const std::uint8_t* last) noexcept {
    const std::size_t room = SEQUENCE_BUFFER_SIZE - 1 - recorded_;
    const std::size_t length = std::min(room, static_cast<std::size_t>(last - first));
    std::memcpy(sequenceBuffer_.data() + recorded_, first, length);
    recorded_ += length;
}

void AnsiScanner::finishSequence(std::uint8_t command) noexcept {
    carryOut(command, summary_.actionOf(command), sequenceBuffer());
    phase_ = Phase::Text;
    recorded_ = 0;
    assert(screen_.cursorColumn() >= 1 && screen_.cursorRow() >= 1 &&
           screen_.cursorScreenColumn() <= screen_.window().right &&
           screen_.cursorScreenRow() <= screen_.window().bottom);
}

void AnsiScanner::noteReassignment(std::string_view sequence) noexcept {
    if (!reassignFound_) {
        reassignmentLength_ = std::min(sequence.size(), SEQUENCE_BUFFER_SIZE - 1);
        std::memcpy(firstReassignment_.data(), sequence.data(), reassignmentLength_);
    }
    reassignFound_ = true;
}

void AnsiScanner::clearPendingWindow() noexcept {
    if (!clearPending_) return;
    clearPending_ = false;
    const int column = screen_.cursorColumn();
    const int row = screen_.cursorRow();
    const std::uint8_t attribute = screen_.currentAttribute();
    screen_.setAttribute(clearAttribute_);
    screen_.clearWindow();
    screen_.setAttribute(attribute);
    screen_.moveTo(column, row);
}

void AnsiScanner::clearWindowLater() noexcept {
    clearPending_ = true;
    clearAttribute_ = screen_.currentAttribute();
}

// Chosen from a table, not branched on: art mixes its commands. A count of 16
// bits moves off the window either way, so the one count whose negation wraps
// still leaves the cursor alone.
[[gnu::always_inline]] inline AnsiScanner::Action AnsiScanner::Summary::actionOf(std::uint8_t command) const noexcept {
    // For a step, the columns and rows it moves per count.
    struct Shape {
        Action::Kind kind;
        std::int8_t columns;
        std::int8_t rows;
        bool takesColours;
    };
    static constexpr std::array<Shape, 256> SHAPES = [] {
        std::array<Shape, 256> shapes{};
        shapes.fill({Action::Kind::Other, 0, 0, false});
        shapes['A'] = {Action::Kind::Step, 0, -1, false};
        shapes['B'] = {Action::Kind::Step, 0, 1, false};
        shapes['C'] = {Action::Kind::Step, 1, 0, false};
        shapes['D'] = {Action::Kind::Step, -1, 0, false};
        shapes['H'] = shapes['f'] = shapes['F'] = {Action::Kind::Place, 0, 0, false};
        shapes['m'] = {Action::Kind::Step, 0, 0, true};
        return shapes;
    }();
    const Shape shape = SHAPES[command];
    const bool place = shape.kind == Action::Kind::Place;
    const int row = fieldsSeen >= 1 ? leadingFields[0] : 1;
    const int column = fieldsSeen >= 2 ? leadingFields[1] : 1;
    return {static_cast<std::int16_t>(place ? column : shape.columns * n()),
            static_cast<std::int16_t>(place ? row : shape.rows * n()), shape.takesColours ? colours : AttributeEdit{},
            shape.kind};
}

void AnsiScanner::carryOut(std::uint8_t command, Action action, std::string_view sequence) noexcept {
    if (action.kind == Action::Kind::Other) {
        carryOutOther(command, sequence);
        return;
    }
    Pen pen = this->pen();
    pen.carryOut(action, screen_.window());
    setPen(pen);
}

// The cursor is always in the window, so a step of 0 leaves it where it is.
[[gnu::always_inline]] inline void AnsiScanner::Pen::carryOut(Action action, const console::Window& window) noexcept {
    // A step counts from the cursor, a place from the window's corner.
    const int step = -static_cast<int>(action.kind == Action::Kind::Step);  // all ones for a step
    const int toColumn = ((column & step) | ((window.left - 1) & ~step)) + action.columns;
    const int toRow = ((row & step) | ((window.top - 1) & ~step)) + action.rows;
    // As the screen moves its cursor: a cell outside the window leaves it
    // alone, chosen, not branched on.
    const int move = -static_cast<int>(window.holds(toColumn, toRow));
    column += (toColumn - column) & move;
    row += (toRow - row) & move;
    attribute = action.colours.applyTo(attribute);
}

AnsiScanner::Pen AnsiScanner::pen() const noexcept {
    return {screen_.cursorScreenColumn(), screen_.cursorScreenRow(), screen_.currentAttribute()};
}

void AnsiScanner::setPen(const Pen& pen) noexcept {
    screen_.moveToScreenCell(pen.column, pen.row);
    screen_.setAttribute(pen.attribute);
}

void AnsiScanner::carryOutOther(std::uint8_t command, std::string_view sequence) noexcept {
    switch (command) {
    case 'J':
        clearWindowLater();
        screen_.moveTo(1, 1);
        break;
    case 'K':
        clearPendingWindow();
        screen_.clearToEndOfLine();
        break;
    case 's':
        savedCursor_ = {screen_.cursorColumn(), screen_.cursorRow()};
        break;
    case 'u':
        screen_.moveTo(savedCursor_.column, savedCursor_.row);
        break;
    case 'p':
        noteReassignment(sequence);
        break;
    default:
        break;  // h, l, n and byte 0 do nothing
    }
}

}  // namespace karven
