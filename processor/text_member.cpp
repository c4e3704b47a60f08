#include "processor/text_member.h"

#include <array>

namespace karven {

namespace {

// Controls that text and ANSI art use: BEL, BS, TAB, LF, VT, FF, CR, SUB, ESC.
constexpr bool isTextControl(std::uint8_t byte) noexcept {
    return byte == 0x07 || byte == 0x08 || byte == 0x09 || byte == 0x0A || byte == 0x0B || byte == 0x0C ||
           byte == 0x0D || byte == 0x1A || byte == 0x1B;
}

constexpr std::array<bool, 256> STRANGE = [] {
    std::array<bool, 256> strange{};
    for (int byte = 0; byte < 0x20; ++byte) strange[byte] = !isTextControl(static_cast<std::uint8_t>(byte));
    strange[0x7F] = true;
    return strange;
}();

}  // namespace

void TextSniffer::feed(std::span<const std::uint8_t> bytes) noexcept {
    total_ += bytes.size();
    for (const std::uint8_t byte : bytes) {
        if (!STRANGE[byte]) continue;
        ++strange_;
        if (byte == 0) nulSeen_ = true;
    }
}

bool TextSniffer::isText() const noexcept { return !nulSeen_ && strange_ * 32 <= total_; }

}  // namespace karven
