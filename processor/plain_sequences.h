#pragma once
// Finds where ANSI art holds nothing but text and whole plain sequences:
// ESC, "[", parameters of digits, ";", "=" and "?" only, then a final byte
// the caller accepts. The console driver reads such a sequence exactly as
// the scanner does, and art is mostly made of them, so a stretch of them can
// be carried out in bulk. Bytes are classified 64 at a time; only each
// sequence's final byte is looked at on its own.
#include <array>
#include <cstddef>
#include <cstdint>

namespace karven {

struct PlainSequences {
    static constexpr std::size_t CAPACITY = 512;
    static constexpr std::size_t BLOCK = 64;

    std::array<std::uint32_t, CAPACITY> finals;  // offset of each sequence's final byte, in order
    std::size_t count = 0;
    // The bytes before this offset are text and the sequences above. The
    // byte there is an ESC that opens something else, or where the search
    // stopped: within the last BLOCK bytes, or when the finals filled up.
    std::size_t length = 0;
    bool full = false;  // stopped only because the finals filled up
};

// From bytes on, where no sequence is open, through at most size bytes.
void findPlainSequences(const std::uint8_t* bytes, std::size_t size, const std::array<bool, 256>& acceptedFinals,
                        PlainSequences& found) noexcept;

}  // namespace karven
