#pragma once
// Plays the escape sequences of ANSI art on a console screen and notes whether
// any of them redefines a key (final character p). It never prints the file's
// text. Bytes arrive one at a time or in runs; the state survives between
// calls, so a sequence split over two reads parses as one.
//
// A sequence S opens at ESC; its second byte is taken as it comes (usually
// "["). From the third byte on, the parameter text P, it ends at the first
// command character below or a byte 0. A double or single quote opens a
// literal string, ending at the same quote, exactly where the console driver
// (ANSI.SYS) reads one: in ESC[ parameters that so far hold only bytes the
// driver takes as parameters (digits, ";", "=", "?" and closed strings).
// Every byte inside is text, so ESC[13;"format c:";13p ends at the p, as the
// driver reads it. Anywhere else a quote is an ordinary byte of P.
//
// The driver ends its sequence at the first byte that is not one of those,
// where S may go on; a further ESC inside S is collected, while the driver
// may open a sequence of its own there. So beside S the scanner follows the
// driver's own parser, and a p that the driver carries out is found too,
// wherever S stands. A p that ends S is always found, even where the driver
// would show it: a false alarm is better than a miss.
//
// Fields: the pieces of P between semicolons (outside quotes), empty pieces
// skipped. A value is read from the start of its text: blanks skipped, an
// optional sign, decimal digits up to the first other byte, 0 if none,
// wrapping as a 16-bit signed integer. n is the value of P's first piece, or
// 1 when P is empty. Positions are window-relative; a move to a cell outside
// the window leaves the cursor where it is.
//
//   A B C D   cursor up, down, right, left by n (n may be 0 or negative)
//   H f F     row = first field or 1, column = second field or 1
//   J         clear the window in the current attribute, cursor (1, 1)
//   K         clear from the cursor to the end of its line
//   m         each field in order: 0 grey on black, 1 / 2 intensity on / off,
//             5 blink on, 7 black on grey, 30-37 foreground, 40-47 background
//   s / u     save the cursor / move to the saved one (0, 0 before any s)
//   p         key reassignment: reassignFound()
//   h l n, 0  nothing (set and reset mode, status report)
//
// Memory is constant however long a sequence runs: what the commands need
// (the first two fields, n, the combined effect of the colour fields) is
// worked out while the bytes arrive, and only the opening of the sequence is
// kept, in sequenceBuffer().
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/screen.h"
#include "processor/plain_sequences.h"

namespace karven {

// What a run of colour fields does to an attribute: keep some bits, set
// others. Fields combine into one edit, so a colour command of any length
// costs nothing to hold.
struct AttributeEdit {
    std::uint8_t keep = 0xFF;
    std::uint8_t set = 0x00;

    constexpr std::uint8_t applyTo(std::uint8_t attribute) const noexcept {
        return static_cast<std::uint8_t>((attribute & keep) | set);
    }
    // This edit, then next.
    constexpr AttributeEdit then(AttributeEdit next) const noexcept {
        return {static_cast<std::uint8_t>(keep & next.keep), static_cast<std::uint8_t>((set & next.keep) | next.set)};
    }
    friend constexpr bool operator==(const AttributeEdit&, const AttributeEdit&) = default;
};

// The edit of one m field value, as the console's colour operations make it.
AttributeEdit colourEdit(std::int16_t value) noexcept;

struct CursorPosition {
    int column;
    int row;
    friend constexpr bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

class AnsiScanner {
public:
    static constexpr std::size_t SEQUENCE_BUFFER_SIZE = 1024;  // opening kept, terminator included

    // Where the console driver's parser stands: at rest, after ESC, in its
    // parameters, in a quoted string.
    enum class DriverPhase : std::uint8_t { Text, Escape, Parameters, Quoted };

    explicit AnsiScanner(console::Screen& screen) noexcept : screen_(screen) {}

    void feedByte(std::uint8_t byte) noexcept { feed({&byte, 1}); }
    // As feedByte for each byte, in order; the screen shows the outcome when
    // it returns.
    void feed(std::span<const std::uint8_t> bytes) noexcept;

    bool reassignFound() const noexcept { return reassignFound_; }
    CursorPosition savedCursor() const noexcept { return savedCursor_; }
    // The open sequence's first bytes (all of it up to 1023); empty when none is open.
    std::string_view sequenceBuffer() const noexcept { return {sequenceBuffer_.data(), recorded_}; }
    // The first reassigning sequence as it was read (up to 1023 bytes), for
    // the sysop; empty where only the driver's reading of the bytes found one.
    std::string_view firstReassignment() const noexcept { return {firstReassignment_.data(), reassignmentLength_}; }
    // Where the driver stands after the bytes so far. It keeps this from one
    // output to the next, so whatever is shown after them goes on from here.
    DriverPhase driverPhase() const noexcept;
    // Where the driver stood at the first end-of-file mark (Ctrl-Z, where
    // TYPE stops showing a file) that came inside a sequence; Text when none
    // did. A mark in text is not looked for, as that would cost a pass over
    // every byte: after one there, a later mark inside a sequence counts too.
    DriverPhase phaseAtEndOfFileMark() const noexcept { return markPhase_; }

private:
    enum class Phase : std::uint8_t { Text, SecondByte, Parameters, Quoted };

    // The value of one piece of P, read as its bytes arrive.
    struct FieldReader {
        enum class Step : std::uint8_t { Leading, Digits, Done };
        Step step = Step::Leading;
        bool present = false;
        bool negative = false;
        std::uint16_t magnitude = 0;

        // Reads a run of the piece's bytes.
        void read(const std::uint8_t* next, const std::uint8_t* end) noexcept;
        // A quote: what follows is text, so the value is complete.
        void stopReading() noexcept {
            present = true;
            step = Step::Done;
        }
        std::int16_t value() const noexcept;
        bool fresh() const noexcept { return step == Step::Leading && !present; }
    };

    // What a sequence does, worked out once from its command and fields. A
    // step (cursor moves, and m as a step of 0 with its colours) and a place
    // (H f F) are carried out the same way, without a branch on the command;
    // anything else goes to the command's own code.
    struct Action {
        enum class Kind : std::uint8_t { Step, Place, Other };
        std::int16_t columns = 0;
        std::int16_t rows = 0;
        AttributeEdit colours{};
        Kind kind = Kind::Other;

        // Carrying out twice differs from carrying out once.
        bool stepsCursor() const noexcept { return kind == Kind::Step && (columns | rows) != 0; }
    };

    // The cursor (absolute) and the attribute, held apart from the screen
    // while known moves and colours follow one another: through the screen,
    // each would wait for the one before to be stored.
    struct Pen {
        int column;
        int row;
        std::uint8_t attribute;

        void carryOut(Action action, const console::Window& window) noexcept;
        // Where the cursor was does not matter after this action.
        static bool placesInside(Action action, const console::Window& window) noexcept {
            return action.kind == Action::Kind::Place &&
                   window.holds(window.left - 1 + action.columns, window.top - 1 + action.rows);
        }
    };

    // A sequence of up to 8 bytes after ESC[ (its parameters and command),
    // by those bytes, zero past the command. Art uses few distinct ones.
    struct KnownSequence {
        std::uint64_t key = ~std::uint64_t{0};  // no sequence has this key
        Action action{};
    };
    static constexpr int KNOWN_SEQUENCE_BITS = 14;

    // What the open sequence has told so far.
    struct Summary {
        bool parametersPresent = false;
        bool firstPieceDone = false;
        std::int16_t count = 0;  // the value of P's first piece
        int fieldsSeen = 0;      // non-empty fields, counted up to 2
        std::array<std::int16_t, 2> leadingFields{};
        AttributeEdit colours{};
        FieldReader field{};

        void endField() noexcept;
        void endPiece(std::int16_t value, bool present) noexcept;
        int n() const noexcept { return parametersPresent ? count : 1; }
        Action actionOf(std::uint8_t command) const noexcept;
        const std::uint8_t* readPieces(const std::uint8_t* parameters, const std::uint8_t* end) noexcept;
#ifdef __SSE2__
        const std::uint8_t* readSmallPieces(const std::uint8_t* parameters) noexcept;
        static constexpr bool valuesAreSmall(std::uint64_t digits) noexcept;
        void foldPieces(const std::uint8_t* bytes, std::uint64_t digits, std::uint64_t ends) noexcept;
        const std::uint8_t* foldPieceBlocks(const std::uint8_t* next, const std::uint8_t* end) noexcept;
#endif
    };

    const std::uint8_t* scanText(const std::uint8_t* next, const std::uint8_t* end) noexcept;
    const std::uint8_t* skimPlainSequences(const std::uint8_t* next, const std::uint8_t* end) noexcept;
    const std::uint8_t* carryOutPlain(const std::uint8_t* base, const PlainSequences& found, const std::uint8_t* end,
                                      Pen& pen, const console::Window& window) noexcept;
    void carryOutUnseen(const std::uint8_t* base, const PlainSequences& found, std::size_t from, std::size_t to,
                        const std::uint8_t* end, Pen& pen, const console::Window& window) noexcept;
    static std::size_t parametersOf(const PlainSequences& found, std::size_t offset) noexcept;
    Action actionOfPlain(const std::uint8_t* base, const PlainSequences& found, std::size_t offset,
                         const std::uint8_t* end) noexcept;
    static bool keyOf(const std::uint8_t* parameters, const std::uint8_t* command, const std::uint8_t* end,
                      std::uint64_t& key) noexcept;
    const std::uint8_t* playKnownSequences(const std::uint8_t* next, const std::uint8_t* end) noexcept;
    const Action* knownMoveOrColour(const std::uint8_t*& next, const std::uint8_t* end) noexcept;
    const std::uint8_t* takeWholeSequence(const std::uint8_t* next, const std::uint8_t* end) noexcept;
    static KnownSequence& slotOf(std::uint64_t key) noexcept;
    const std::uint8_t* parseWholeSequence(const std::uint8_t* parameters, const std::uint8_t* end,
                                           Action& action) noexcept;
    const std::uint8_t* finishWholeSequence(const std::uint8_t* escape, const std::uint8_t* command,
                                            const std::uint8_t* end, Action action) noexcept;
    const std::uint8_t* scanParameters(const std::uint8_t* next, const std::uint8_t* end) noexcept;
    const std::uint8_t* takeDigitPieces(const std::uint8_t* next, const std::uint8_t* end) noexcept;
    const std::uint8_t* scanQuoted(const std::uint8_t* next, const std::uint8_t* end) noexcept;
    const std::uint8_t* scanOutOfStep(const std::uint8_t* next, const std::uint8_t* end) noexcept;
    void takeSecondByte(std::uint8_t byte) noexcept;
    void stepDriver(std::uint8_t byte) noexcept;
    void leaveStep(DriverPhase driver) noexcept;
    void noteEndOfFileMark(DriverPhase driver) noexcept;

    void openSequence() noexcept;
    void record(const std::uint8_t* first, const std::uint8_t* last) noexcept;
    void finishSequence(std::uint8_t command) noexcept;
    void carryOut(std::uint8_t command, Action action, std::string_view sequence) noexcept;
    void carryOutOther(std::uint8_t command, std::string_view sequence) noexcept;
    Pen pen() const noexcept;
    void setPen(const Pen& pen) noexcept;
    void noteReassignment(std::string_view sequence) noexcept;
    void clearPendingWindow() noexcept;
    void clearWindowLater() noexcept;

    console::Screen& screen_;
    bool reassignFound_ = false;
    CursorPosition savedCursor_{0, 0};

    Phase phase_ = Phase::Text;
    std::uint8_t quote_ = 0;
    // In step, the driver reads the bytes exactly as the sequence being
    // collected does, and its state is the sequence's own. Out of step it is
    // followed on its own, byte by byte.
    bool inStep_ = true;
    DriverPhase driver_ = DriverPhase::Text;
    std::uint8_t driverQuote_ = 0;
    DriverPhase markPhase_ = DriverPhase::Text;
    std::array<char, SEQUENCE_BUFFER_SIZE> sequenceBuffer_{};
    std::array<char, SEQUENCE_BUFFER_SIZE> firstReassignment_{};
    std::size_t reassignmentLength_ = 0;
    std::size_t recorded_ = 0;

    Summary summary_{};

    // A clear of the window waits until something could tell it happened: a
    // later clear supersedes it, so a file of clears clears once per call.
    bool clearPending_ = false;
    std::uint8_t clearAttribute_ = 0;
};

}  // namespace karven
