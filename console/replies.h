#pragma once
// The terminal's answers to the question the backend asks before it takes
// the terminal over: is the cursor shown (DECRQM for mode 25)? Behind it goes
// a device-attributes request, which every terminal answers, so that a
// terminal that does not know the question is told from a slow one. Pure.
#include <cstdint>
#include <span>
#include <vector>

namespace console {

// Asks for the cursor's mode, then for the device attributes.
inline constexpr char CURSOR_QUERY[] = "\x1b[?25$p\x1b[c";

enum class CursorVisibility { Unknown, Shown, Hidden };

struct QueryReplies {
    bool complete;                    // the device attributes came: no other answer follows
    CursorVisibility cursor;          // Unknown when the terminal did not say
    std::vector<std::uint8_t> typed;  // all other bytes: keys typed meanwhile
};

// Reads the answers out of what the terminal sent so far. An answer still
// unfinished at the end stays with the typed bytes, where the key decoder
// drops it as the reply it is.
QueryReplies scanQueryReplies(std::span<const std::uint8_t> input);

}  // namespace console
