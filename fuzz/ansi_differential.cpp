// The ANSI scanner against the console driver's parser, on many generated
// inputs or on given files. A miss (the driver would reassign a key and the
// scanner says nothing) fails the run; a false alarm (the scanner reports a
// reassignment the driver would not carry out) is counted and shown.
//
//   ansi_differential [--inputs N] [--seed S] [--short]   generated inputs (default 1,000,000)
//   ansi_differential --art [--inputs N] [--seed S]       generated art (default 20,000)
//   ansi_differential FILE...                             each file, whole
//
// The generated inputs are strings of the bytes and pieces sequences are made
// of, so that every state of both parsers meets every kind of byte: ESC,
// "[", digits, ";", both quotes, "?", "=", ">", the command letters, the
// driver's own R and q, byte 0, text holding command letters, whole key
// assignments and ordinary art sequences. With --short they are mostly whole
// sequences of up to 9 bytes after ESC[, the shapes the scanner knows by
// their bytes, with the odd byte that takes them out of those shapes. Each is
// fed once whole and once in pieces of 0 to 16 bytes; both scanners must find
// what the driver does.
//
// With --art they are art: long stretches of the sequences the scanner
// carries out in bulk, text between them, now and then another sequence,
// now and then copies of one straight after it, played in a window of any
// size. Fed whole, in pieces of any size and byte
// by byte, each must leave the same screen, cursor, attribute and findings.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"
#include "fuzz/console_driver_model.h"
#include "fuzz/scanner_outcome.h"
#include "processor/ansi_check.h"
#include "processor/ansi_scanner.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const std::uint8_t> spanOf(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// Pieces and their weights: sequence bytes far more often than plain text.
struct Piece {
    std::string_view bytes;
    int weight;
};

using namespace std::string_view_literals;

constexpr Piece PIECES[] = {
    {"\x1b"sv, 14},
    {"\x1b["sv, 14},
    {"["sv, 5},
    {"0"sv, 4},
    {"13"sv, 4},
    {"7"sv, 3},
    {"68"sv, 2},
    {";"sv, 10},
    {"\""sv, 8},
    {"'"sv, 5},
    {"?"sv, 4},
    {"="sv, 3},
    {">"sv, 2},
    {"p"sv, 8},
    {"h"sv, 3},
    {"l"sv, 3},
    {"m"sv, 2},
    {"H"sv, 1},
    {"f"sv, 2},
    {"J"sv, 1},
    {"A"sv, 1},
    {"s"sv, 1},
    {"u"sv, 1},
    {"n"sv, 1},
    {"F"sv, 1},
    {"R"sv, 2},
    {"q"sv, 2},
    {"x"sv, 2},
    {"P"sv, 1},
    {"\0"sv, 2},
    {" "sv, 2},
    {"-"sv, 1},
    {"\r\n"sv, 1},
    {"\x1a"sv, 2},
    {"format c:"sv, 2},
    {"dir"sv, 2},
    {"it's"sv, 1},
    {"\x1b[0;68;\"dir\";13p"sv, 2},
    {"\x1b[13;\"format c:\";13p"sv, 2},
    {"\x1b[0;59;'format';13p"sv, 1},
    {"\x1b[p"sv, 1},
    {"\x1b[1;33;44m"sv, 2},
    {"\x1b[?7h"sv, 1},
    {"\x1b[?7l"sv, 1},
    {"\x1b[2J"sv, 1},
};

// A short sequence's bytes after ESC[: parameters mostly, then the command.
constexpr std::string_view SHORT_PARAMETERS = "0123456789;;;0123456789;;;=?:<>\"' ";
constexpr std::string_view SHORT_COMMANDS = std::string_view("mmmmHHCCfpppJKsuhlnABDFxqR\0", 28);
constexpr std::string_view TEXT = "\xb0\xdb p;0m\r\n";

class Generator {
public:
    Generator(std::uint64_t seed, bool shortSequences) : shortSequences_(shortSequences), random_(seed) {
        std::vector<int> weights;
        for (const Piece& piece : PIECES) weights.push_back(piece.weight);
        pick_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }

    Bytes next() {
        Bytes out;
        const int pieces = std::uniform_int_distribution<int>(1, 48)(random_);
        for (int i = 0; i < pieces; ++i) {
            if (shortSequences_ && anyByte_(random_) != 0) {
                addShortSequence(out);
                continue;
            }
            if (anyByte_(random_) == 0) {
                out.push_back(static_cast<std::uint8_t>(random_()));
                continue;
            }
            const std::string_view piece = PIECES[pick_(random_)].bytes;
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return out;
    }

    std::size_t pieceLength() { return pieceLength_(random_); }

private:
    char pick(std::string_view from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
    }

    // ESC[, 0 to 9 bytes, mostly parameters, a command, then a little text.
    void addShortSequence(Bytes& out) {
        out.push_back(27);
        out.push_back('[');
        const int length = std::uniform_int_distribution<int>(0, 9)(random_);
        for (int i = 0; i < length; ++i) {
            out.push_back(
                static_cast<std::uint8_t>(anyByte_(random_) < 2 ? pick(SHORT_PARAMETERS) : pick("0123456789;")));
        }
        out.push_back(static_cast<std::uint8_t>(pick(SHORT_COMMANDS)));
        const int text = std::uniform_int_distribution<int>(0, 12)(random_);
        for (int i = 0; i < text; ++i) out.push_back(static_cast<std::uint8_t>(pick(TEXT)));
    }

    bool shortSequences_;
    std::mt19937_64 random_;
    std::discrete_distribution<std::size_t> pick_;
    std::uniform_int_distribution<int> anyByte_{0, 19};
    std::uniform_int_distribution<std::size_t> pieceLength_{0, 16};
};

std::string visible(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t byte : bytes) {
        if (byte == 27) {
            out += "\\e";
        } else if (byte >= 32 && byte < 127 && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

// Whether the driver reassigns a key, where its parser stands at the end and
// where at the first Ctrl-Z (0: at rest, or none).
struct DriverEnd {
    bool reassigns;
    int state;
    int atMark;
};

DriverEnd driverEnd(std::span<const std::uint8_t> bytes) {
    fuzz::ConsoleDriverModel driver;
    driver.feed(bytes);
    return {driver.reassigned(), driver.state(), driver.stateAtFirstMark()};
}

// The scanner knows where the driver stands at the first Ctrl-Z when it is inside a sequence.
bool sameMark(const DriverEnd& driver, const DriverEnd& scanner) {
    return driver.atMark == 0 || scanner.atMark == driver.atMark;
}

bool driverReassigns(std::span<const std::uint8_t> bytes) { return driverEnd(bytes).reassigns; }

DriverEnd scannerEnd(const karven::AnsiScanner& scanner) {
    return {scanner.reassignFound(), static_cast<int>(scanner.driverPhase()),
            static_cast<int>(scanner.phaseAtEndOfFileMark())};
}

DriverEnd scannerFinds(console::Screen& screen, std::span<const std::uint8_t> bytes) {
    karven::AnsiScanner scanner(screen);
    scanner.feed(bytes);
    return scannerEnd(scanner);
}

DriverEnd scannerFindsInPieces(console::Screen& screen, std::span<const std::uint8_t> bytes, Generator& generator) {
    karven::AnsiScanner scanner(screen);
    while (!bytes.empty()) {
        const std::size_t length = std::min(generator.pieceLength(), bytes.size());
        scanner.feed(bytes.first(length));
        bytes = bytes.subspan(length);
    }
    return scannerEnd(scanner);
}

// Sequences of up to maxParameters bytes after ESC[, mostly plain, with the
// odd one that is not, and text.
Bytes artOf(std::mt19937_64& random) {
    static constexpr std::string_view PARAMETERS = "0123456789;;;;;=?";
    static constexpr std::string_view PLAIN_FINALS = "mmmmmmHHHfFABCDCChlnKJsu";
    static constexpr std::string_view OTHER_FINALS[] = {"K", "J", "s",    "u", "p", "\"",
                                                        "'", "x", "\x1b", "M", ":", "\x1a"};
    static constexpr std::string_view TEXT = "\xdb\xb0 x\r\n";
    const auto below = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
    const std::size_t size = below(40000);
    const std::size_t otherOneIn = 1 + below(2000);
    const std::size_t maxParameters = 1 + below(40);
    Bytes out;
    const auto add = [&](std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    while (out.size() < size) {
        if (below(100) < 30) {
            for (std::size_t i = below(8); i > 0; --i)
                out.push_back(static_cast<std::uint8_t>(TEXT[below(TEXT.size())]));
            continue;
        }
        const std::size_t sequence = out.size();
        add("\x1b[");
        for (std::size_t i = below(maxParameters); i > 0; --i) {
            out.push_back(static_cast<std::uint8_t>(below(3) == 0 ? PARAMETERS[below(PARAMETERS.size())]
                                                                  : "0123456789;"[below(11)]));
        }
        if (below(otherOneIn) == 0) {
            add(OTHER_FINALS[below(std::size(OTHER_FINALS))]);
        } else {
            out.push_back(static_cast<std::uint8_t>(PLAIN_FINALS[below(PLAIN_FINALS.size())]));
        }
        if (below(50) == 0) out.push_back(0);
        if (below(20) == 0) {  // copies straight after it
            const Bytes copy(out.begin() + static_cast<std::ptrdiff_t>(sequence), out.end());
            for (std::size_t i = below(200); i > 0; --i) out.insert(out.end(), copy.begin(), copy.end());
        }
    }
    return out;
}

// pieces 0: byte by byte; 1: whole; else pieces of up to that many bytes.
fuzz::ScannerOutcome play(std::span<const std::uint8_t> bytes, const console::Window& window, std::size_t pieces,
                          std::mt19937_64& random) {
    console::Screen screen;
    screen.setWindow(window.left, window.top, window.right, window.bottom);
    screen.moveTo(3, 2);
    screen.setAttribute(0x2E);
    karven::AnsiScanner scanner(screen);
    if (pieces == 0) {
        for (std::uint8_t byte : bytes) scanner.feedByte(byte);
    } else if (pieces == 1) {
        scanner.feed(bytes);
    } else {
        while (!bytes.empty()) {
            const std::size_t length = std::min<std::size_t>(bytes.size(), random() % pieces);
            scanner.feed(bytes.first(length));
            bytes = bytes.subspan(length);
        }
    }
    return fuzz::outcomeOf(screen, scanner);
}

int runArt(long inputs, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    long differing = 0, misses = 0, endsDiffering = 0;
    std::uintmax_t bytes = 0;
    for (long i = 0; i < inputs; ++i) {
        const Bytes input = artOf(random);
        bytes += input.size();
        console::Window window{1 + static_cast<int>(random() % 10), 1 + static_cast<int>(random() % 10), 0, 0};
        window.right = window.left + static_cast<int>(random() % (81 - static_cast<unsigned>(window.left)));
        window.bottom = window.top + static_cast<int>(random() % (26 - static_cast<unsigned>(window.top)));
        const fuzz::ScannerOutcome byteByByte = play(spanOf(input), window, 0, random);
        const DriverEnd driver = driverEnd(spanOf(input));
        if (driver.reassigns && !byteByByte.reassignFound) ++misses;
        if (driver.state != static_cast<int>(byteByByte.driverPhase) ||
            !sameMark(driver, {false, 0, static_cast<int>(byteByByte.phaseAtEndOfFileMark)})) {
            if (endsDiffering++ < 10) std::printf("END DIFFERS: input %ld of seed %ju\n", i, seed);
        }
        for (std::size_t pieces : {std::size_t{1}, std::size_t{5000}, std::size_t{300}}) {
            if (play(spanOf(input), window, pieces, random) == byteByByte) continue;
            if (differing++ < 10) std::printf("DIFFERS in pieces of %zu: input %ld of seed %ju\n", pieces, i, seed);
        }
    }
    std::printf(
        "%ld art inputs (%ju bytes, seed %ju): %ld played differently, scanner misses %ld, ends differently %ld\n",
        inputs, bytes, static_cast<std::uintmax_t>(seed), differing, misses, endsDiffering);
    return differing == 0 && misses == 0 && endsDiffering == 0 ? 0 : 1;
}

int runGenerated(long inputs, std::uint64_t seed, bool shortSequences) {
    Generator generator(seed, shortSequences);
    console::Screen screen;
    long reassigning = 0, misses = 0, falseAlarms = 0, endsDiffering = 0, openAtEnd = 0;
    std::uintmax_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < inputs; ++i) {
        const Bytes input = generator.next();
        bytes += input.size();
        const DriverEnd driverEnds = driverEnd(spanOf(input));
        const DriverEnd wholeEnds = scannerFinds(screen, spanOf(input));
        const DriverEnd piecesEnd = scannerFindsInPieces(screen, spanOf(input), generator);
        const bool driver = driverEnds.reassigns, whole = wholeEnds.reassigns, pieces = piecesEnd.reassigns;
        reassigning += driver;
        openAtEnd += driverEnds.state != 0;
        if (wholeEnds.state != driverEnds.state || piecesEnd.state != driverEnds.state ||
            !sameMark(driverEnds, wholeEnds) || !sameMark(driverEnds, piecesEnd)) {
            if (endsDiffering++ < 10) std::printf("END DIFFERS: %s\n", visible(spanOf(input)).c_str());
        }
        if (driver && !(whole && pieces)) {
            if (misses++ < 10) std::printf("MISS%s: %s\n", whole ? " in pieces" : "", visible(spanOf(input)).c_str());
        } else if (!driver && whole) {
            ++falseAlarms;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%ld inputs (%ju bytes, seed %ju) in %.1f s: the driver reassigns a key in %ld, "
        "scanner misses %ld, false alarms %ld; the driver ends inside a sequence in %ld, the scanner's end "
        "differs in %ld\n",
        inputs, bytes, static_cast<std::uintmax_t>(seed), seconds, reassigning, misses, falseAlarms, openAtEnd,
        endsDiffering);
    return misses == 0 && endsDiffering == 0 ? 0 : 1;
}

// Where the scanner's finding first appears, to show what set it off.
std::size_t findingOffset(console::Screen& screen, std::span<const std::uint8_t> bytes) {
    karven::AnsiScanner scanner(screen);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        scanner.feedByte(bytes[at]);
        if (scanner.reassignFound()) return at;
    }
    return bytes.size();
}

int runFiles(std::span<char*> names) {
    console::Screen screen;
    int misses = 0, falseAlarms = 0, leftOpen = 0;
    for (const char* name : names) {
        std::ifstream file(name, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "%s: cannot be read\n", name);
            return 2;
        }
        const Bytes content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const bool driver = driverReassigns(spanOf(content));
        const bool scanner = scannerFinds(screen, spanOf(content)).reassigns;
        if (driver == scanner) {
            karven::AnsiScanner played(screen);
            played.feed(spanOf(content));
            const std::optional<std::string> finding = karven::ansiFinding(played);
            if (!driver && finding) {
                ++leftOpen;
                std::printf("%s: left open: %s\n", name, finding->c_str());
            } else {
                std::printf("%s: %s\n", name, driver ? "reassigns a key, found" : "passes");
            }
            continue;
        }
        if (driver) {
            ++misses;
            std::printf("%s: MISS\n", name);
            continue;
        }
        ++falseAlarms;
        const std::size_t at = findingOffset(screen, spanOf(content));
        const std::size_t from = at > 40 ? at - 40 : 0;
        std::printf("%s: false alarm at byte %zu: ...%s\n", name, at,
                    visible(spanOf(content).subspan(from, at + 1 - from)).c_str());
    }
    std::printf("%zu files: %d misses, %d false alarms, %d left the driver inside a sequence\n", names.size(), misses,
                falseAlarms, leftOpen);
    return misses == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    long inputs = 0;
    std::uint64_t seed = 1;
    bool shortSequences = false;
    bool art = false;
    std::vector<char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--inputs") == 0 && i + 1 < argc) {
            inputs = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--short") == 0) {
            shortSequences = true;
        } else if (std::strcmp(argv[i], "--art") == 0) {
            art = true;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (!files.empty()) return runFiles(files);
    if (art) return runArt(inputs != 0 ? inputs : 20000, seed);
    return runGenerated(inputs != 0 ? inputs : 1000000, seed, shortSequences);
}
