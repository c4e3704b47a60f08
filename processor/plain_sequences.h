#pragma once
// Finds where ANSI art holds nothing but text and whole plain sequences:
// ESC, "[", parameters of digits, ";", "=" and "?" only, then a final byte
// that moves the cursor (A B C D H f F), sets colours (m), looks at the
// cursor and attribute (J K clear, s u save and restore the cursor) or does
// nothing (h l n, byte 0). The console driver reads such a sequence exactly
// as the scanner does, and art is mostly made of them, so a stretch of them
// can be carried out in bulk. Bytes are classified 64 at a time, with no work per
// sequence. A sequence whose parameters fill a whole block ends a stretch, as
// art's are short.
#include <array>
#include <cstddef>
#include <cstdint>

namespace karven {

struct PlainSequences {
    static constexpr std::size_t BLOCK = 64;
    static constexpr std::size_t BLOCKS = 256;

    // Of one block: bit i stands for byte i.
    struct Finals {
        std::uint64_t starts;   // where the parameters of sequences begin
        std::uint64_t colours;  // final bytes of colour sequences
        std::uint64_t cursor;   // final bytes of moves and places
        std::uint64_t looking;  // final bytes of J K s u
    };
    std::array<Finals, BLOCKS> blocks;  // from the start, as far as the stretch goes
    // The bytes before this offset are text and the sequences above. The
    // byte there is an ESC that opens something else, or where the search
    // stopped: within the last BLOCK bytes, or when the blocks filled up.
    std::size_t length = 0;
    bool full = false;  // stopped only because the blocks filled up
};

// From bytes on, where no sequence is open, through at most size bytes.
void findPlainSequences(const std::uint8_t* bytes, std::size_t size, PlainSequences& found) noexcept;

}  // namespace karven
