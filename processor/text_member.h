#pragma once
// Tells text that someone may display from a program or data: by content,
// whatever the name. Fed in runs like the ANSI scanner.
#include <cstddef>
#include <cstdint>
#include <span>

namespace karven {

class TextSniffer {
public:
    void feed(std::span<const std::uint8_t> bytes) noexcept;
    // No NUL byte, and at most one byte in 32 a control that text does not use.
    bool isText() const noexcept;
    // Nothing later can make it text again.
    bool isSurelyBinary() const noexcept { return nulSeen_; }

private:
    std::size_t total_ = 0;
    std::size_t strange_ = 0;
    bool nulSeen_ = false;
};

}  // namespace karven
