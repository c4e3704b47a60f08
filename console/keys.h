#pragma once
// Keys as the PC BIOS keyboard service reports them: scan code in the high
// byte, character in the low byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace console {

using KeyCode = std::uint16_t;

inline constexpr KeyCode KEY_UP = 0x4800;
inline constexpr KeyCode KEY_DOWN = 0x5000;
inline constexpr KeyCode KEY_LEFT = 0x4B00;
inline constexpr KeyCode KEY_RIGHT = 0x4D00;
inline constexpr KeyCode KEY_HOME = 0x4700;
inline constexpr KeyCode KEY_END = 0x4F00;
inline constexpr KeyCode KEY_PAGE_UP = 0x4900;
inline constexpr KeyCode KEY_PAGE_DOWN = 0x5100;
inline constexpr KeyCode KEY_INSERT = 0x5200;
inline constexpr KeyCode KEY_DELETE = 0x5300;
inline constexpr KeyCode KEY_ENTER = 0x1C0D;
inline constexpr KeyCode KEY_BACKSPACE = 0x0E08;
inline constexpr KeyCode KEY_ESCAPE = 0x011B;
inline constexpr KeyCode KEY_TAB = 0x0F09;
inline constexpr KeyCode KEY_SHIFT_TAB = 0x0F00;
inline constexpr KeyCode KEY_F1 = 0x3B00;  // F1..F10 are 0x3B00..0x4400
inline constexpr KeyCode KEY_F10 = 0x4400;
inline constexpr KeyCode KEY_F11 = 0x8500;
inline constexpr KeyCode KEY_F12 = 0x8600;

constexpr std::uint8_t scanCode(KeyCode key) noexcept { return static_cast<std::uint8_t>(key >> 8); }
constexpr std::uint8_t keyCharacter(KeyCode key) noexcept { return static_cast<std::uint8_t>(key & 0xFF); }

enum class DecodeStatus {
    Key,       // `key` holds a key made of the first `consumed` bytes
    NeedMore,  // the bytes are the start of a longer sequence
    Skip,      // the first `consumed` bytes mean no key and are dropped
};

struct DecodedKey {
    DecodeStatus status;
    KeyCode key;
    std::size_t consumed;
};

// Decodes the first key in bytes read from a terminal (xterm, VT100, rxvt and
// Linux-console sequences, UTF-8 text). With noMoreInput, a prefix is final:
// a lone ESC is the Esc key, an unfinished sequence is skipped. Empty input
// gives NeedMore. Pure: no terminal, no state.
//  - Keys with modifiers give the BIOS's codes for them: xterm's Ctrl+Up
//    ("CSI 1;5A") is 0x8D00, Alt+X ("ESC x") is 0x2D00. A combination the BIOS
//    has no code for is skipped; Shift does not change the cursor keys.
//  - Unknown sequences are skipped whole; UTF-8 characters become their CP437
//    byte with scan code 0, or are skipped when the code page lacks them.
//  - NeedMore comes only for fewer than MAX_KEY_SEQUENCE bytes, so a buffer of
//    that size always suffices; longer runs are skipped in pieces.
inline constexpr std::size_t MAX_KEY_SEQUENCE = 32;
DecodedKey decodeKey(std::span<const std::uint8_t> bytes, bool noMoreInput) noexcept;

// A key as a console reports it (a Windows console's key event): the
// keyboard's scan code, the character it typed in CP437 (0 for none), and
// the modifiers held. Gives the BIOS code the keyboard service would have
// given, as decodeKey does for the same key from a terminal; nothing for a
// key alone that types nothing (Shift, Ctrl, Alt, the locks) or a
// combination the BIOS has no code for. Ctrl with Alt and a character is
// AltGr: the character alone.
struct ConsoleKeyEvent {
    std::uint8_t scanCode;
    std::uint8_t character;
    bool shift;
    bool ctrl;
    bool alt;
};
std::optional<KeyCode> biosKeyOf(const ConsoleKeyEvent& event) noexcept;

// A source of keys: the terminal, or a script in tests.
class KeySource {
public:
    virtual ~KeySource() = default;
    virtual bool keyAvailable() = 0;
    virtual KeyCode readKey() = 0;  // waits for a key
};

}  // namespace console
