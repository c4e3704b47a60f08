#include "console/keys.h"

#include <array>
#include <optional>
#include <string_view>

#include "console/cp437.h"

namespace console {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t DEL = 0x7F;

constexpr DecodedKey key(KeyCode code, std::size_t consumed) noexcept {
    return {DecodeStatus::Key, code, consumed};
}
constexpr DecodedKey skip(std::size_t consumed) noexcept { return {DecodeStatus::Skip, 0, consumed}; }
constexpr DecodedKey needMore() noexcept { return {DecodeStatus::NeedMore, 0, 0}; }

// An unfinished sequence waits for its rest, unless none will come.
constexpr DecodedKey unfinished(Bytes bytes, bool noMoreInput) noexcept {
    return noMoreInput ? skip(bytes.size()) : needMore();
}

constexpr KeyCode makeKey(std::uint8_t scan, std::uint8_t character) noexcept {
    return static_cast<KeyCode>(scan << 8 | character);
}

// F1..F10 from 1..10; their scan codes run on.
constexpr KeyCode functionKey(int number) noexcept { return static_cast<KeyCode>(KEY_F1 + (number - 1) * 0x100); }

// ---- Plain bytes ----

struct KeyRow {
    std::uint8_t firstScan;
    std::string_view characters;  // the keys of one row, in order, one layer
};

// The US layout, unshifted and shifted; each row's keys have consecutive scan codes.
constexpr std::array<KeyRow, 9> US_LAYOUT = {{
    {0x02, "1234567890-="},
    {0x02, "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]"},
    {0x10, "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`"},
    {0x1E, "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./"},
    {0x2B, "|ZXCVBNM<>?"},
    {0x39, " "},
}};

constexpr auto buildScanTable() {
    std::array<std::uint8_t, 128> scans{};
    for (const KeyRow& row : US_LAYOUT) {
        for (std::size_t i = 0; i < row.characters.size(); ++i) {
            scans[static_cast<std::uint8_t>(row.characters[i])] = static_cast<std::uint8_t>(row.firstScan + i);
        }
    }
    return scans;
}

constexpr auto ASCII_SCAN_CODES = buildScanTable();

// A control byte is Ctrl held with the key 0x40 above it (Ctrl+A is 0x01,
// Ctrl+@ is 0x00), which is what the BIOS reports too.
constexpr KeyCode controlKey(std::uint8_t control) noexcept {
    switch (control) {
        case '\r':
        case '\n':
            return KEY_ENTER;
        case '\b':
            return KEY_BACKSPACE;
        case '\t':
            return KEY_TAB;
        case ESC:
            return KEY_ESCAPE;
        default:
            return makeKey(ASCII_SCAN_CODES[control + 0x40], control);
    }
}

constexpr KeyCode asciiKey(std::uint8_t byte) noexcept {
    if (byte < 0x20) return controlKey(byte);
    if (byte == DEL) return KEY_BACKSPACE;
    return makeKey(ASCII_SCAN_CODES[byte], byte);
}

// ---- UTF-8 ----

struct Utf8Lead {
    std::size_t length;  // 0: not a lead byte
    std::uint8_t secondLow;
    std::uint8_t secondHigh;  // the second byte's range rules out over-long forms,
                              // surrogates and code points past U+10FFFF
};

constexpr Utf8Lead utf8Lead(std::uint8_t byte) noexcept {
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

DecodedKey decodeUtf8(Bytes bytes, bool noMoreInput) noexcept {
    const Utf8Lead lead = utf8Lead(bytes[0]);
    if (lead.length == 0) return skip(1);
    char32_t codePoint = bytes[0] & (0x7F >> lead.length);
    for (std::size_t i = 1; i < lead.length; ++i) {
        if (i == bytes.size()) return unfinished(bytes, noMoreInput);
        const std::uint8_t low = i == 1 ? lead.secondLow : 0x80;
        const std::uint8_t high = i == 1 ? lead.secondHigh : 0xBF;
        // Drop what was read so far; the offending byte starts afresh.
        if (bytes[i] < low || bytes[i] > high) return skip(i);
        codePoint = codePoint << 6 | (bytes[i] & 0x3F);
    }
    const std::optional<std::uint8_t> character = unicodeToCp437(codePoint);
    if (!character) return skip(lead.length);
    return key(*character, lead.length);
}

// ---- Escape sequences ----

enum class SequenceKind { Csi, Ss3 };

struct Sequence {
    SequenceKind kind;
    Bytes parameters;
    std::uint8_t final;
};

// Parameter (0x30-0x3F) and intermediate (0x20-0x2F) bytes until a final byte.
// rxvt ends modified keys with '$' (CSI 3$ is Shift+Del), so '$' ends a sequence too.
constexpr bool isFinalByte(std::uint8_t byte) noexcept { return (byte >= 0x40 && byte <= 0x7E) || byte == '$'; }
constexpr bool isInnerByte(std::uint8_t byte) noexcept { return byte >= 0x20 && byte <= 0x3F; }

// The first parameter, or nullopt when it is missing.
std::optional<unsigned> firstParameter(Bytes parameters) noexcept {
    unsigned value = 0;
    std::size_t digits = 0;
    for (const std::uint8_t byte : parameters) {
        if (byte < '0' || byte > '9') break;
        if (value < 1000) value = value * 10 + (byte - '0');  // large enough to match nothing
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

// Private parameters ("CSI ? ...", "CSI > ...") are terminal replies, never keys.
bool hasPrivateMarker(Bytes parameters) noexcept {
    return !parameters.empty() && parameters[0] >= 0x3C && parameters[0] <= 0x3F;
}

// "CSI n ~" (xterm, VT220, Linux console, rxvt); rxvt's "^", "@" and "$" finals are
// the same keys with Ctrl or Shift.
std::optional<KeyCode> numberedKey(unsigned number) noexcept {
    switch (number) {
        case 1:
        case 7:
            return KEY_HOME;
        case 2:
            return KEY_INSERT;
        case 3:
            return KEY_DELETE;
        case 4:
        case 8:
            return KEY_END;
        case 5:
            return KEY_PAGE_UP;
        case 6:
            return KEY_PAGE_DOWN;
        default:
            break;
    }
    if (number >= 11 && number <= 15) return functionKey(number - 10);  // F1-F5
    if (number >= 17 && number <= 21) return functionKey(number - 11);  // F6-F10, 16 is not used
    return std::nullopt;
}

// "CSI x" and "SS3 x"; lower-case arrows are rxvt's Shift (CSI) and Ctrl (SS3) arrows.
std::optional<KeyCode> letterKey(std::uint8_t final) noexcept {
    switch (final) {
        case 'A':
        case 'a':
            return KEY_UP;
        case 'B':
        case 'b':
            return KEY_DOWN;
        case 'C':
        case 'c':
            return KEY_RIGHT;
        case 'D':
        case 'd':
            return KEY_LEFT;
        case 'H':
            return KEY_HOME;
        case 'F':
            return KEY_END;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            return functionKey(final - 'P' + 1);
        case 'Z':
            return KEY_SHIFT_TAB;
        default:
            return std::nullopt;
    }
}

// Modifiers (the parameters after the first, as in xterm's "CSI 1;5A") are
// dropped: Ctrl+Up is Up, as a DOS program reading plain keys would see it.
std::optional<KeyCode> sequenceKey(const Sequence& sequence) noexcept {
    if (hasPrivateMarker(sequence.parameters)) return std::nullopt;
    if (sequence.kind == SequenceKind::Ss3) return letterKey(sequence.final);  // "SS3 5A": a number is a modifier
    const std::optional<unsigned> first = firstParameter(sequence.parameters);
    switch (sequence.final) {
        case '~':
        case '^':
        case '@':
        case '$':
            if (!first) return std::nullopt;
            return numberedKey(*first);
        default:
            // Keys send no first parameter or 1; "CSI 24;80R" is a cursor report, not F3.
            if (first && *first != 1) return std::nullopt;
            return letterKey(sequence.final);
    }
}

DecodedKey decodedSequence(const Sequence& sequence, std::size_t length) noexcept {
    const std::optional<KeyCode> code = sequenceKey(sequence);
    return code ? key(*code, length) : skip(length);
}

// "CSI [ A" (Linux console F1-F5): exactly one byte follows the second '['.
DecodedKey decodeLinuxFunction(Bytes bytes, bool noMoreInput) noexcept {
    if (bytes.size() == 3) return unfinished(bytes, noMoreInput);
    const std::uint8_t final = bytes[3];
    if (final >= 'A' && final <= 'E') return key(functionKey(final - 'A' + 1), 4);
    return skip(isFinalByte(final) ? 4 : 3);
}

// bytes start with ESC and an introducer. A byte that cannot be part of the
// sequence breaks it off and is then decoded on its own.
DecodedKey decodeSequence(Bytes bytes, bool noMoreInput) noexcept {
    const SequenceKind kind = bytes[1] == '[' ? SequenceKind::Csi : SequenceKind::Ss3;
    if (kind == SequenceKind::Csi && bytes.size() > 2 && bytes[2] == '[') return decodeLinuxFunction(bytes, noMoreInput);
    constexpr std::size_t start = 2;
    for (std::size_t i = start; i < bytes.size(); ++i) {
        if (isFinalByte(bytes[i])) return decodedSequence({kind, bytes.subspan(start, i - start), bytes[i]}, i + 1);
        if (!isInnerByte(bytes[i])) return skip(i);
        if (i + 1 == MAX_KEY_SEQUENCE) return skip(MAX_KEY_SEQUENCE);
    }
    return unfinished(bytes, noMoreInput);
}

}  // namespace

DecodedKey decodeKey(Bytes bytes, bool noMoreInput) noexcept {
    if (bytes.empty()) return needMore();
    const std::uint8_t first = bytes[0];
    if (first >= 0x80) return decodeUtf8(bytes, noMoreInput);
    if (first != ESC) return key(asciiKey(first), 1);
    if (bytes.size() == 1) return noMoreInput ? key(KEY_ESCAPE, 1) : needMore();
    if (bytes[1] == '[' || bytes[1] == 'O') return decodeSequence(bytes, noMoreInput);
    // Alt+key arrives as ESC and the key: it reads as Esc, then the key.
    return key(KEY_ESCAPE, 1);
}

}  // namespace console
