#include "console/keys.h"

#include <array>
#include <optional>
#include <string_view>

#include "cp437.h"

namespace console {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t DEL = 0x7F;

constexpr DecodedKey key(KeyCode code, std::size_t consumed) noexcept { return {DecodeStatus::Key, code, consumed}; }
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
// Ctrl+@ is 0x00, Ctrl+J is 0x0A), which is what the BIOS reports too. Enter
// sends CR in raw mode, so LF is Ctrl+J, not Enter.
constexpr KeyCode controlKey(std::uint8_t control) noexcept {
    switch (control) {
    case '\r':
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

// ---- Modifiers ----

// As xterm numbers them (its modifier parameter is 1 + these bits).
using Modifiers = unsigned;
constexpr Modifiers NO_MODIFIERS = 0;
constexpr Modifiers SHIFT = 1;
constexpr Modifiers ALT = 2;
constexpr Modifiers CTRL = 4;
constexpr Modifiers XTERM_META = 8;  // Meta: the Alt key, on many keyboards

// A key as pressed: its code without modifiers, and the modifiers held.
struct Press {
    KeyCode plain;
    Modifiers held;
};

struct ModifiedForms {
    KeyCode plain;
    KeyCode shift;
    KeyCode ctrl;
    KeyCode alt;
};

// The BIOS's codes (enhanced keyboard service) for the keys that change with
// a modifier beyond their byte. Shift leaves the cursor keys as they are.
constexpr ModifiedForms MODIFIED_FORMS[] = {
    {KEY_UP, KEY_UP, 0x8D00, 0x9800},
    {KEY_DOWN, KEY_DOWN, 0x9100, 0xA000},
    {KEY_LEFT, KEY_LEFT, 0x7300, 0x9B00},
    {KEY_RIGHT, KEY_RIGHT, 0x7400, 0x9D00},
    {KEY_HOME, KEY_HOME, 0x7700, 0x9700},
    {KEY_END, KEY_END, 0x7500, 0x9F00},
    {KEY_PAGE_UP, KEY_PAGE_UP, 0x8400, 0x9900},
    {KEY_PAGE_DOWN, KEY_PAGE_DOWN, 0x7600, 0xA100},
    {KEY_INSERT, KEY_INSERT, 0x9200, 0xA200},
    {KEY_DELETE, KEY_DELETE, 0x9300, 0xA300},
    {KEY_TAB, KEY_SHIFT_TAB, 0x9400, 0xA500},
    {KEY_ENTER, KEY_ENTER, 0x1C0A, 0x1C00},
    {KEY_BACKSPACE, KEY_BACKSPACE, 0x0E7F, 0x0E00},
    {KEY_ESCAPE, KEY_ESCAPE, KEY_ESCAPE, 0x0100},
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},
    {0x3D00, 0x5600, 0x6000, 0x6A00},
    {0x3E00, 0x5700, 0x6100, 0x6B00},
    {0x3F00, 0x5800, 0x6200, 0x6C00},
    {0x4000, 0x5900, 0x6300, 0x6D00},
    {0x4100, 0x5A00, 0x6400, 0x6E00},
    {0x4200, 0x5B00, 0x6500, 0x6F00},
    {0x4300, 0x5C00, 0x6600, 0x7000},
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {KEY_F11, 0x8700, 0x8900, 0x8B00},
    {KEY_F12, 0x8800, 0x8A00, 0x8C00},
};

constexpr const ModifiedForms* modifiedForms(KeyCode plain) noexcept {
    for (const ModifiedForms& forms : MODIFIED_FORMS) {
        if (forms.plain == plain) return &forms;
    }
    return nullptr;
}

// Alt+character keys give the scan code alone; the digit row has codes of its own.
constexpr std::optional<KeyCode> altCharacterKey(KeyCode plain) noexcept {
    const std::uint8_t scan = scanCode(plain);
    if (scan == 0) return std::nullopt;  // a character of the code page that no key types
    if (scan == 0x39) return plain;      // Alt+Space is Space
    if (scan >= 0x02 && scan <= 0x0D) return makeKey(static_cast<std::uint8_t>(scan + 0x76), 0);
    return makeKey(scan, 0);
}

// The BIOS looks at Alt first, then Ctrl, then Shift: one of them decides.
// A character key already carries Ctrl and Shift in its byte.
constexpr std::optional<KeyCode> biosKey(Press press) noexcept {
    const ModifiedForms* forms = modifiedForms(press.plain);
    if (press.held & ALT) return forms ? forms->alt : altCharacterKey(press.plain);
    if (!forms) return press.plain;
    if (press.held & CTRL) return forms->ctrl;
    if (press.held & SHIFT) return forms->shift;
    return press.plain;
}

// A key with no BIOS code is no key: its bytes are dropped.
constexpr DecodedKey pressed(Press press, std::size_t consumed) noexcept {
    const std::optional<KeyCode> code = biosKey(press);
    return code ? key(*code, consumed) : skip(consumed);
}

constexpr DecodedKey withModifiers(DecodedKey decoded, Modifiers held) noexcept {
    if (decoded.status != DecodeStatus::Key) return decoded;
    return pressed({decoded.key, held}, decoded.consumed);
}

// ---- Escape sequences ----

enum class SequenceKind { Csi, Ss3 };

struct Sequence {
    SequenceKind kind;
    Bytes parameters;
    std::uint8_t final;
};

constexpr bool startsSequence(std::uint8_t byte) noexcept { return byte == '[' || byte == 'O'; }

// Private parameters ("CSI ? ...", "CSI > ...") are terminal replies, never keys.
constexpr bool isPrivateMarker(std::uint8_t byte) noexcept { return byte >= 0x3C && byte <= 0x3F; }

// Parameter (0x30-0x3F) and intermediate (0x20-0x2F) bytes until a final byte.
// rxvt ends Shift keys with '$' (CSI 3$ is Shift+Del), so '$' ends a key too;
// in a reply ("CSI ? 25;2$y") it is the intermediate it is meant to be.
constexpr bool isFinalByte(std::uint8_t byte, bool isPrivate) noexcept {
    return (byte >= 0x40 && byte <= 0x7E) || (byte == '$' && !isPrivate);
}
constexpr bool isInnerByte(std::uint8_t byte) noexcept { return byte >= 0x20 && byte <= 0x3F; }

// A key's parameters: up to two numbers, either may be missing ("CSI ;5A").
struct Parameters {
    std::optional<unsigned> first;
    std::optional<unsigned> second;
};

std::optional<Parameters> keyParameters(Bytes bytes) noexcept {
    Parameters parameters;
    std::optional<unsigned>* field = &parameters.first;
    for (const std::uint8_t byte : bytes) {
        if (byte == ';') {
            if (field == &parameters.second) return std::nullopt;
            field = &parameters.second;
        } else if (byte >= '0' && byte <= '9') {
            const unsigned value = field->value_or(0);
            *field = value < 1000 ? value * 10 + (byte - '0') : value;  // large enough to match nothing
        } else {
            return std::nullopt;
        }
    }
    return parameters;
}

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8.
std::optional<Modifiers> xtermModifiers(std::optional<unsigned> parameter) noexcept {
    if (!parameter) return NO_MODIFIERS;
    if (*parameter < 1 || *parameter > 16) return std::nullopt;
    const unsigned bits = *parameter - 1;
    return (bits & (SHIFT | ALT | CTRL)) | ((bits & XTERM_META) ? ALT : NO_MODIFIERS);
}

// rxvt's finals after a number: '^' Ctrl, '$' Shift, '@' both.
constexpr Modifiers rxvtModifiers(std::uint8_t final) noexcept {
    switch (final) {
    case '^':
        return CTRL;
    case '$':
        return SHIFT;
    case '@':
        return CTRL | SHIFT;
    default:
        return NO_MODIFIERS;
    }
}

constexpr bool isNumberedFinal(std::uint8_t final) noexcept {
    return final == '~' || final == '^' || final == '$' || final == '@';
}

// "CSI n ~" (xterm, VT220, Linux console, rxvt). 23 and 24 are F11 and F12;
// from 25 on come the VT220's F13-F20, which rxvt and the Linux console send
// for Shift+F3-F10 (their Shift+F1 and F2 send F11 and F12).
std::optional<Press> numberedKey(unsigned number) noexcept {
    switch (number) {
    case 1:
    case 7:
        return Press{KEY_HOME, NO_MODIFIERS};
    case 2:
        return Press{KEY_INSERT, NO_MODIFIERS};
    case 3:
        return Press{KEY_DELETE, NO_MODIFIERS};
    case 4:
    case 8:
        return Press{KEY_END, NO_MODIFIERS};
    case 5:
        return Press{KEY_PAGE_UP, NO_MODIFIERS};
    case 6:
        return Press{KEY_PAGE_DOWN, NO_MODIFIERS};
    case 23:
        return Press{KEY_F11, NO_MODIFIERS};
    case 24:
        return Press{KEY_F12, NO_MODIFIERS};
    case 25:
    case 26:
        return Press{functionKey(static_cast<int>(number) - 22), SHIFT};  // F3, F4
    case 28:
    case 29:
        return Press{functionKey(static_cast<int>(number) - 23), SHIFT};  // F5, F6
    default:
        break;
    }
    if (number >= 11 && number <= 15) return Press{functionKey(static_cast<int>(number) - 10), NO_MODIFIERS};
    if (number >= 17 && number <= 21) return Press{functionKey(static_cast<int>(number) - 11), NO_MODIFIERS};
    if (number >= 31 && number <= 34) return Press{functionKey(static_cast<int>(number) - 24), SHIFT};  // F7-F10
    return std::nullopt;
}

// "CSI x" and "SS3 x"; lower-case arrows are rxvt's Shift (CSI) and Ctrl (SS3) arrows.
std::optional<Press> letterKey(SequenceKind kind, std::uint8_t final) noexcept {
    const Modifiers lowerCase = kind == SequenceKind::Csi ? SHIFT : CTRL;
    switch (final) {
    case 'A':
        return Press{KEY_UP, NO_MODIFIERS};
    case 'B':
        return Press{KEY_DOWN, NO_MODIFIERS};
    case 'C':
        return Press{KEY_RIGHT, NO_MODIFIERS};
    case 'D':
        return Press{KEY_LEFT, NO_MODIFIERS};
    case 'a':
        return Press{KEY_UP, lowerCase};
    case 'b':
        return Press{KEY_DOWN, lowerCase};
    case 'c':
        return Press{KEY_RIGHT, lowerCase};
    case 'd':
        return Press{KEY_LEFT, lowerCase};
    case 'H':
        return Press{KEY_HOME, NO_MODIFIERS};
    case 'F':
        return Press{KEY_END, NO_MODIFIERS};
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return Press{functionKey(final - 'P' + 1), NO_MODIFIERS};
    case 'Z':
        return Press{KEY_TAB, SHIFT};
    default:
        return std::nullopt;
    }
}

// The key a sequence names, and the modifier parameter that goes with it.
struct NamedKey {
    std::optional<Press> press;
    std::optional<unsigned> modifier;
};

NamedKey namedKey(const Sequence& sequence, const Parameters& parameters) noexcept {
    if (sequence.kind == SequenceKind::Ss3) {
        // Older xterms send the modifier alone: "SS3 5A" is Ctrl+Up.
        return {letterKey(sequence.kind, sequence.final), parameters.second ? parameters.second : parameters.first};
    }
    if (isNumberedFinal(sequence.final)) {
        if (!parameters.first) return {};
        return {numberedKey(*parameters.first), parameters.second};
    }
    // Keys send no first parameter or 1; "CSI 24;80R" is a cursor report, not F3.
    if (parameters.first && *parameters.first != 1) return {};
    return {letterKey(sequence.kind, sequence.final), parameters.second};
}

DecodedKey decodedSequence(const Sequence& sequence, Modifiers held, std::size_t length) noexcept {
    if (!sequence.parameters.empty() && isPrivateMarker(sequence.parameters[0])) return skip(length);
    const std::optional<Parameters> parameters = keyParameters(sequence.parameters);
    if (!parameters) return skip(length);
    const NamedKey named = namedKey(sequence, *parameters);
    const std::optional<Modifiers> modifiers = xtermModifiers(named.modifier);
    if (!named.press || !modifiers) return skip(length);
    const Modifiers all = held | named.press->held | *modifiers | rxvtModifiers(sequence.final);
    return pressed({named.press->plain, all}, length);
}

// "CSI [ A" (Linux console F1-F5): exactly one byte follows the second '['.
DecodedKey decodeLinuxFunction(Bytes bytes, Modifiers held, bool noMoreInput) noexcept {
    if (bytes.size() == 3) return unfinished(bytes, noMoreInput);
    const std::uint8_t final = bytes[3];
    if (final >= 'A' && final <= 'E') return pressed({functionKey(final - 'A' + 1), held}, 4);
    return skip(isFinalByte(final, false) ? 4 : 3);
}

// bytes start with ESC and an introducer; no more than `limit` bytes are
// taken. A byte that cannot be part of the sequence breaks it off and is
// then decoded on its own.
DecodedKey decodeSequence(Bytes bytes, Modifiers held, std::size_t limit, bool noMoreInput) noexcept {
    const SequenceKind kind = bytes[1] == '[' ? SequenceKind::Csi : SequenceKind::Ss3;
    if (kind == SequenceKind::Csi && bytes.size() > 2 && bytes[2] == '[') {
        return decodeLinuxFunction(bytes, held, noMoreInput);
    }
    constexpr std::size_t start = 2;
    const bool isPrivate = bytes.size() > start && isPrivateMarker(bytes[start]);
    for (std::size_t i = start; i < bytes.size(); ++i) {
        if (isFinalByte(bytes[i], isPrivate)) {
            return decodedSequence({kind, bytes.subspan(start, i - start), bytes[i]}, held, i + 1);
        }
        if (!isInnerByte(bytes[i])) return skip(i);
        if (i + 1 == limit) return skip(limit);
    }
    return unfinished(bytes, noMoreInput);
}

// One key, with the modifiers already read before it.
DecodedKey decodeHeld(Bytes bytes, Modifiers held, std::size_t limit, bool noMoreInput) noexcept {
    const std::uint8_t first = bytes[0];
    if (first >= 0x80) return withModifiers(decodeUtf8(bytes, noMoreInput), held);
    if (first != ESC) return pressed({asciiKey(first), held}, 1);
    if (bytes.size() == 1) return noMoreInput ? pressed({KEY_ESCAPE, held}, 1) : needMore();
    if (startsSequence(bytes[1])) return decodeSequence(bytes, held, limit, noMoreInput);
    return pressed({KEY_ESCAPE, held}, 1);
}

constexpr DecodedKey afterPrefix(DecodedKey decoded, std::size_t prefixLength) noexcept {
    if (decoded.status != DecodeStatus::NeedMore) decoded.consumed += prefixLength;
    return decoded;
}

// ---- Console key events ----

// Keys that only change the others, or the locks: they type nothing.
constexpr bool modifierOnly(std::uint8_t scan) noexcept {
    return scan == 0x1D || scan == 0x2A || scan == 0x36 || scan == 0x38 || scan == 0x3A || scan == 0x45 ||
           scan == 0x46 || scan == 0x5B || scan == 0x5C || scan == 0x5D;
}

// The keyboard's own scan codes where the BIOS gives others.
constexpr std::uint8_t biosScanCode(std::uint8_t scan) noexcept {
    if (scan == 0x57) return scanCode(KEY_F11);
    if (scan == 0x58) return scanCode(KEY_F12);
    return scan;
}

}  // namespace

DecodedKey decodeKey(Bytes bytes, bool noMoreInput) noexcept {
    if (bytes.empty()) return needMore();
    // Alt+key arrives as ESC and the key (Linux console, rxvt, xterm's
    // metaSendsEscape); ESC and '[' or 'O' start a sequence instead.
    if (bytes[0] == ESC && bytes.size() > 1 && !startsSequence(bytes[1])) {
        return afterPrefix(decodeHeld(bytes.subspan(1), ALT, MAX_KEY_SEQUENCE - 1, noMoreInput), 1);
    }
    return decodeHeld(bytes, NO_MODIFIERS, MAX_KEY_SEQUENCE, noMoreInput);
}

std::optional<KeyCode> biosKeyOf(const ConsoleKeyEvent& event) noexcept {
    if (event.character == 0 && modifierOnly(event.scanCode)) return std::nullopt;
    const Press press{makeKey(biosScanCode(event.scanCode), event.character), (event.shift ? SHIFT : NO_MODIFIERS) |
                                                                                  (event.ctrl ? CTRL : NO_MODIFIERS) |
                                                                                  (event.alt ? ALT : NO_MODIFIERS)};
    if (event.character != 0 && event.ctrl && event.alt) return press.plain;
    return biosKey(press);
}

}  // namespace console
