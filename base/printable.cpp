#include "printable.h"

#include <cstddef>
#include <cstdint>

#include "cp437.h"

namespace karv {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

bool isContinuation(std::uint8_t byte, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) noexcept {
    return byte >= low && byte <= high;
}

// Bytes in the well-formed UTF-8 sequence that starts text (no overlong
// forms, no surrogates, nothing past U+10FFFF); 0 if none starts there.
std::size_t utf8SequenceLength(std::string_view text) noexcept {
    auto at = [&](std::size_t i) { return i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{0}; };
    const std::uint8_t lead = at(0);
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return isContinuation(at(1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return isContinuation(at(1), low, high) && isContinuation(at(2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return isContinuation(at(1), low, high) && isContinuation(at(2)) && isContinuation(at(3)) ? 4 : 0;
    }
    return 0;
}

bool isControl(std::uint8_t byte) noexcept { return byte < 0x20 || byte == 0x7F; }

void appendEscape(std::string& shown, const char* prefix, std::uint8_t code) {
    shown += prefix;
    shown += HEX_DIGITS[code >> 4];
    shown += HEX_DIGITS[code & 0x0F];
}

}  // namespace

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const auto lead = static_cast<std::uint8_t>(text[0]);
        const std::size_t length = utf8SequenceLength(text);
        if (length == 0) {
            if (lead <= 0x9F)
                appendEscape(shown, "\\x", lead);
            else
                console::appendCp437AsUtf8(shown, lead);
            text.remove_prefix(1);
            continue;
        }
        if (length == 1 && isControl(lead))
            appendEscape(shown, "\\x", lead);
        else if (length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[1]) <= 0x9F)
            appendEscape(shown, "\\u00", static_cast<std::uint8_t>(text[1]));
        else
            shown += text.substr(0, length);
        text.remove_prefix(length);
    }
    return shown;
}

}  // namespace karv
