// Where a file leaves the console driver, and the verdict on it: the driver
// goes on from there with whatever is shown next, so only a file that ends
// at rest, where it ends and where TYPE stops, passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "console/screen.h"
#include "escaped_text.h"
#include "fuzz/console_driver_model.h"
#include "processor/ansi_check.h"
#include "processor/ansi_scanner.h"

namespace {

using Phase = karven::AnsiScanner::DriverPhase;

using ansi_test::bytes;

std::span<const std::uint8_t> spanOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Art long enough that the bulk path carries most of it out.
std::string plainArt(int sequences) {
    std::string art;
    for (int i = 0; i < sequences; ++i) art += bytes("\\e[" + std::to_string(i % 8 + 30) + ";1m\xdb\xdb\\e[2C");
    return art;
}

// Whole, byte by byte, and in reads of the given size.
std::optional<std::string> verdictOf(const std::string& file, std::size_t read) {
    console::Screen screen;
    karven::AnsiScanner scanner(screen);
    for (std::span<const std::uint8_t> rest = spanOf(file); !rest.empty();) {
        const std::size_t length = std::min(read, rest.size());
        scanner.feed(rest.first(length));
        rest = rest.subspan(length);
    }
    return karven::ansiFinding(scanner);
}

Phase endOf(const std::string& file, std::size_t read) {
    console::Screen screen;
    karven::AnsiScanner scanner(screen);
    for (std::span<const std::uint8_t> rest = spanOf(file); !rest.empty();) {
        const std::size_t length = std::min(read, rest.size());
        scanner.feed(rest.first(length));
        rest = rest.subspan(length);
    }
    return scanner.driverPhase();
}

constexpr std::size_t READS[] = {1, 3, 64, 4096, std::size_t{1} << 30};

struct EndCase {
    const char* label;
    std::string file;
    Phase end;
};

TEST(DriverPhase, IsWhereTheDriversParserStandsAfterTheLastByte) {
    const EndCase cases[] = {
        {"text", "plain text", Phase::Text},
        {"closed sequences", bytes("\\e[1;31mred\\e[0m"), Phase::Text},
        {"a lone ESC", bytes("art\\e"), Phase::Escape},
        {"ESC ESC", bytes("\\e\\e"), Phase::Escape},
        {"ESC and a byte the driver shows", bytes("\\eM"), Phase::Text},
        {"ESC[", bytes("\\e["), Phase::Parameters},
        {"parameters", bytes("\\e[0;68;"), Phase::Parameters},
        {"= and ?", bytes("\\e[=7;?"), Phase::Parameters},
        {"an open string", bytes("\\e[0;68;\"di"), Phase::Quoted},
        {"a closed string", bytes("\\e[0;68;\"dir\""), Phase::Parameters},
        {"a single-quoted string", bytes("\\e[0;'x"), Phase::Quoted},
        // Our sequence stays open to a command letter; the driver's ended at the x.
        {"ended for the driver only", bytes("\\e[1x"), Phase::Text},
        {"a new ESC the driver shows", bytes("\\e[1\\e["), Phase::Text},
        {"the driver's own sequence inside ours", bytes("\\e6\\e[0;\""), Phase::Quoted},
        {"art, then an open string", plainArt(3000) + bytes("\\e[0;68;\""), Phase::Quoted},
        {"art, then an ESC", plainArt(3000) + bytes("\\e"), Phase::Escape},
        {"art, then parameters", plainArt(3000) + bytes("\\e[12;4"), Phase::Parameters},
        {"art to its end", plainArt(3000), Phase::Text},
    };
    for (const EndCase& c : cases) {
        fuzz::ConsoleDriverModel driver;
        driver.feed(spanOf(c.file));
        EXPECT_EQ(driver.state(), static_cast<int>(c.end)) << c.label;
        for (const std::size_t read : READS) EXPECT_EQ(endOf(c.file, read), c.end) << c.label << ", reads of " << read;
    }
}

// Two files, each harmless alone, shown one after the other: the first
// leaves the driver inside a sequence, the second holds no ESC at all.
TEST(AnsiFinding, AFileThatLendsItsOpenSequenceToTheNextIsAFinding) {
    struct Pair {
        const char* label;
        std::string first;
        std::string between;
        std::string second;
    };
    const Pair pairs[] = {
        {"after ESC", bytes("logo\\e"), "", "[0;68;\"dir\";13p"},
        {"in parameters", bytes("logo\\e[0;68"), "", ";\"dir\";13p"},
        {"in a string", bytes("logo\\e[0;68;\""), "", "dir\";13p"},
        {"in a string, CR LF between", bytes("logo\\e[0;68;\""), "\r\n", "dir\";13p"},
        {"in a string, a prompt between", bytes("logo\\e[0;68;\""), "\r\nC:\\BBS>type SECOND.ANS\r\n", "dir\";13p"},
        {"at the end of long art", plainArt(2000) + bytes("\\e[0;68;\""), "\r\n", "dir\";13p"},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.label);
        fuzz::ConsoleDriverModel alone, together;
        alone.feed(spanOf(pair.second));
        together.feed(spanOf(pair.first + pair.between + pair.second));
        ASSERT_FALSE(alone.reassigned());
        ASSERT_TRUE(together.reassigned());
        for (const std::size_t read : READS) {
            EXPECT_EQ(verdictOf(pair.second, read), std::nullopt);
            const std::optional<std::string> finding = verdictOf(pair.first, read);
            ASSERT_TRUE(finding) << "reads of " << read;
            EXPECT_NE(finding->find("which goes on in whatever is shown after it"), std::string::npos) << *finding;
        }
    }
}

TEST(AnsiFinding, TheEndIsJudgedWhereTheFileEndsAndWhereTypeStops) {
    struct Case {
        const char* label;
        std::string file;
        const char* finding;  // null: passes
    };
    const Case cases[] = {
        {"art with a SAUCE record", plainArt(100) + bytes("\\e[0m\x1aSAUCE00 title"), nullptr},
        {"nothing open anywhere", bytes("a\x1a\x1a\\e[0mb\x1a"), nullptr},
        {"open only up to the mark", bytes("art\\e[1\x1am"),
         "where TYPE stops, at an end-of-file mark, it is in the "
         "parameters of an escape sequence"},
        {"open at the mark after long art", plainArt(3000) + bytes("\\e[0;68;\"\x1a\";x"),
         "where TYPE stops, at an end-of-file mark, it is in a quoted string"},
        {"after ESC at the mark", bytes("art\\e\x1a"),
         "where TYPE stops, at an end-of-file mark, it is right after "
         "an ESC"},
        // Marks in text are not looked for: after one, a later one inside a sequence counts too.
        {"a second mark inside a sequence", bytes("art\x1aSAUCE00\\e[1\x1am"),
         "where TYPE stops, at an end-of-file mark, it is in the parameters"},
        {"open after the mark", bytes("art\x1aSAUCE00\\e["), "it ends in the parameters of an escape sequence"},
        {"open at both", bytes("\\e[0;68;\"\x1a"), "it ends in a quoted string"},
        {"a key reassignment says so first", bytes("\\e[0;68;\"dir\";13p\\e["), "a key reassignment was found: "},
    };
    for (const Case& c : cases) {
        for (const std::size_t read : READS) {
            const std::optional<std::string> finding = verdictOf(c.file, read);
            if (c.finding == nullptr) {
                EXPECT_EQ(finding, std::nullopt) << c.label << ", reads of " << read;
            } else {
                ASSERT_TRUE(finding) << c.label << ", reads of " << read;
                EXPECT_TRUE(finding->starts_with(c.finding)) << c.label << ": " << *finding;
            }
        }
    }
}

// The search of a long string takes its bytes in blocks: a mark, and the
// closing quote, at every place in and around them.
TEST(AnsiFinding, AMarkAnywhereInALongStringIsFound) {
    for (const std::size_t at : {0, 1, 31, 32, 63, 64, 65, 127, 128, 129, 255, 256, 1000, 4095, 4096}) {
        const std::string before(at, 'x');
        const std::string opened = bytes("\\e[0;68;\"") + before;
        for (const std::size_t read : READS) {
            const std::optional<std::string> marked = verdictOf(opened + "\x1a" + std::string(300, 'y') + "\"m", read);
            ASSERT_TRUE(marked) << at << ", reads of " << read;
            EXPECT_TRUE(marked->starts_with("where TYPE stops, at an end-of-file mark, it is in a quoted string"))
                << *marked;
            EXPECT_EQ(verdictOf(opened + "\"m" + std::string(300, 'y') + "\x1a", read), std::nullopt)
                << at << ", reads of " << read;
        }
    }
}

}  // namespace
