#include "processor/ansi_scanner.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace karven {

namespace {

constexpr std::uint8_t ESC = 27;
constexpr std::string_view COMMAND_CHARACTERS = "JKHFABCDhfnsump";

enum class ByteClass : std::uint8_t { Other, Command, Quote, Separator };

constexpr std::array<ByteClass, 256> buildByteClasses() {
    std::array<ByteClass, 256> classes{};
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

// ANSI colour index to console colour number.
constexpr std::array<std::uint8_t, 8> COLOUR_MAP = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::uint8_t INTENSITY = 0x08;
constexpr std::uint8_t BLINK = 0x80;
constexpr std::uint8_t BACKGROUND_BITS = 0x70;
constexpr std::uint8_t FOREGROUND_COLOUR_BITS = 0x07;

}  // namespace

// Each edit is what the console operations named beside it do to any attribute.
AttributeEdit colourEdit(std::int16_t value) noexcept {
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

static_assert((FOREGROUND_COLOUR_BITS | INTENSITY | BACKGROUND_BITS | BLINK) == 0xFF);

void AnsiScanner::FieldReader::take(std::uint8_t byte) noexcept {
    present = true;
    switch (step) {
    case Step::Leading:
        if (isBlank(byte)) return;
        if (byte == '-' || byte == '+') {
            negative = byte == '-';
            step = Step::Digits;
            return;
        }
        step = Step::Digits;
        [[fallthrough]];
    case Step::Digits:
        if (isDigit(byte)) {
            magnitude = static_cast<std::uint16_t>(magnitude * 10u + (byte - '0'));
        } else {
            step = Step::Done;
        }
        return;
    case Step::Done:
        return;
    }
}

std::int16_t AnsiScanner::FieldReader::value() const noexcept {
    const std::uint16_t bits = negative ? static_cast<std::uint16_t>(0u - magnitude) : magnitude;
    return static_cast<std::int16_t>(bits);
}

void AnsiScanner::feed(std::span<const std::uint8_t> bytes) noexcept {
    const std::uint8_t* next = bytes.data();
    const std::uint8_t* const end = next + bytes.size();
    while (next != end) {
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
}

const std::uint8_t* AnsiScanner::scanText(const std::uint8_t* next, const std::uint8_t* end) noexcept {
    const void* escape = std::memchr(next, ESC, static_cast<std::size_t>(end - next));
    if (escape == nullptr) return end;
    openSequence();
    return static_cast<const std::uint8_t*>(escape) + 1;
}

void AnsiScanner::takeSecondByte(std::uint8_t byte) noexcept {
    record(&byte, &byte + 1);
    if (classOf(byte) == ByteClass::Command) {
        finishSequence(byte);
    } else {
        phase_ = Phase::Parameters;
    }
}

const std::uint8_t* AnsiScanner::scanParameters(const std::uint8_t* next, const std::uint8_t* end) noexcept {
    const std::uint8_t* const first = next;
    for (; next != end; ++next) {
        const ByteClass kind = classOf(*next);
        if (kind == ByteClass::Command) {
            record(first, next + 1);
            finishSequence(*next);
            return next + 1;
        }
        parametersPresent_ = true;
        if (kind == ByteClass::Separator) {
            endField();
            continue;
        }
        field_.take(*next);
        if (kind == ByteClass::Quote) {
            quote_ = *next;
            phase_ = Phase::Quoted;
            record(first, next + 1);
            return next + 1;
        }
    }
    record(first, end);
    return end;
}

const std::uint8_t* AnsiScanner::scanQuoted(const std::uint8_t* next, const std::uint8_t* end) noexcept {
    const void* closing = std::memchr(next, quote_, static_cast<std::size_t>(end - next));
    if (closing == nullptr) {
        record(next, end);
        return end;
    }
    const std::uint8_t* const after = static_cast<const std::uint8_t*>(closing) + 1;
    record(next, after);
    phase_ = Phase::Parameters;
    return after;
}

void AnsiScanner::openSequence() noexcept {
    phase_ = Phase::SecondByte;
    sequenceBuffer_[0] = static_cast<char>(ESC);
    recorded_ = 1;
    parametersPresent_ = false;
    firstPieceDone_ = false;
    count_ = 0;
    fieldsSeen_ = 0;
    leadingFields_ = {};
    colours_ = {};
    field_ = {};
}

void AnsiScanner::record(const std::uint8_t* first, const std::uint8_t* last) noexcept {
    const std::size_t room = SEQUENCE_BUFFER_SIZE - 1 - recorded_;
    const std::size_t length = std::min(room, static_cast<std::size_t>(last - first));
    std::memcpy(sequenceBuffer_.data() + recorded_, first, length);
    recorded_ += length;
}

void AnsiScanner::endField() noexcept {
    const std::int16_t value = field_.value();
    if (!firstPieceDone_) {
        count_ = value;
        firstPieceDone_ = true;
    }
    if (field_.present) {
        if (fieldsSeen_ < 2) leadingFields_[static_cast<std::size_t>(fieldsSeen_++)] = value;
        colours_ = colours_.then(colourEdit(value));
    }
    field_ = {};
}

void AnsiScanner::finishSequence(std::uint8_t command) noexcept {
    endField();
    carryOut(command);
    phase_ = Phase::Text;
    recorded_ = 0;
    assert(screen_.cursorColumn() >= 1 && screen_.cursorRow() >= 1 &&
           screen_.cursorScreenColumn() <= screen_.window().right &&
           screen_.cursorScreenRow() <= screen_.window().bottom);
}

void AnsiScanner::moveBy(int columns, int rows) noexcept {
    screen_.moveTo(screen_.cursorColumn() + columns, screen_.cursorRow() + rows);
}

void AnsiScanner::carryOut(std::uint8_t command) noexcept {
    const int n = parametersPresent_ ? count_ : 1;
    const int row = fieldsSeen_ >= 1 ? leadingFields_[0] : 1;
    const int column = fieldsSeen_ >= 2 ? leadingFields_[1] : 1;
    switch (command) {
    case 'A': moveBy(0, -n); break;
    case 'B': moveBy(0, n); break;
    case 'C': moveBy(n, 0); break;
    case 'D': moveBy(-n, 0); break;
    case 'H':
    case 'f':
    case 'F': screen_.moveTo(column, row); break;
    case 'J': screen_.clearWindow(); break;
    case 'K': screen_.clearToEndOfLine(); break;
    case 'm': screen_.setAttribute(colours_.applyTo(screen_.currentAttribute())); break;
    case 's': savedCursor_ = {screen_.cursorColumn(), screen_.cursorRow()}; break;
    case 'u': screen_.moveTo(savedCursor_.column, savedCursor_.row); break;
    case 'p': reassignFound_ = true; break;
    default: break;  // h, n and byte 0 do nothing
    }
}

}  // namespace karven
