#pragma once
// How MS-DOS's ANSI.SYS (version 4.0, ANSI.ASM) parses what is written to the
// console, reduced to the one question the ANSI test answers: does the driver
// carry out its key assignment command? It is the yardstick the scanner is
// measured against, written from the driver's source and kept apart from the
// scanner's code.
//
// The driver keeps one state word, the routine the next byte goes to:
//
//   S1  text: ESC goes to S2; every other byte is shown.
//   S2  ESC seen: "[" opens the parameters (S3); any other byte is handled
//       as in S1, so ESC ESC [ still opens them and ESC x shows the x.
//   S3  parameters: digits and ";" build the parameter list, "=" and "?" are
//       passed over, a double or single quote opens a string (S4). Any other
//       byte ends the sequence: looked up among the command letters
//       (A B C D H J K R f h l m n p q s u) and carried out, or shown when it
//       is none of them (ESC and byte 0 among them). Either way the next
//       state is S1.
//   S4  quoted string: every byte is a key code of the definition, until the
//       quote that opened it, which returns to S3.
//
// p is KEYASN. Every time it runs it may change the key table: it deletes the
// old definition of the key its first parameters name, then stores the new
// one when there are at least two parameters. What is deleted depends on
// definitions made before (by this file or any other shown since boot), so
// each p counts, with or without parameters.
#include <cstdint>
#include <span>

namespace fuzz {

class ConsoleDriverModel {
public:
    void feed(std::uint8_t byte) noexcept {
        if (byte == END_OF_FILE_MARK && !markSeen_) {
            markSeen_ = true;
            stateAtMark_ = state_;
        }
        switch (state_) {
        case State::Text:
            if (byte == ESCAPE) state_ = State::Escape;
            break;
        case State::Escape:
            if (byte == '[') {
                state_ = State::Parameters;
            } else {
                state_ = State::Text;
                feed(byte);
            }
            break;
        case State::Parameters:
            if (isDigit(byte) || byte == ';' || byte == '=' || byte == '?') break;
            if (byte == '"' || byte == '\'') {
                quote_ = byte;
                state_ = State::Quoted;
                break;
            }
            if (byte == 'p') ++keyAssignments_;
            state_ = State::Text;
            break;
        case State::Quoted:
            if (byte == quote_) state_ = State::Parameters;
            break;
        }
    }

    void feed(std::span<const std::uint8_t> bytes) noexcept {
        for (std::uint8_t byte : bytes) feed(byte);
    }

    bool reassigned() const noexcept { return keyAssignments_ != 0; }
    // 0 text, 1 after ESC, 2 parameters, 3 quoted string: what the next
    // output, of this file or any other, goes on from.
    int state() const noexcept { return static_cast<int>(state_); }
    // The same where TYPE stops, before the first Ctrl-Z; 0 without one.
    int stateAtFirstMark() const noexcept { return static_cast<int>(stateAtMark_); }
    long keyAssignments() const noexcept { return keyAssignments_; }

private:
    enum class State : std::uint8_t { Text, Escape, Parameters, Quoted };
    static constexpr std::uint8_t ESCAPE = 27;
    static constexpr std::uint8_t END_OF_FILE_MARK = 0x1A;

    static constexpr bool isDigit(std::uint8_t byte) noexcept { return byte >= '0' && byte <= '9'; }

    State state_ = State::Text;
    std::uint8_t quote_ = 0;
    long keyAssignments_ = 0;
    bool markSeen_ = false;
    State stateAtMark_ = State::Text;
};

}  // namespace fuzz
