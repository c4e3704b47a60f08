#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "printable.h"

namespace karv {
namespace {

using namespace std::string_literals;

struct ShownCase {
    std::string text;
    std::string shown;
};

TEST(Printable, Table) {
    const ShownCase cases[] = {
        // Plain names and well-formed UTF-8 stay as they are.
        {"README.TXT", "README.TXT"},
        {"a\\b [c] ~", "a\\b [c] ~"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},  // just past the C1 range
        // C0 controls and DEL.
        {"\x1b[2Jx", "\\x1b[2Jx"},
        {"\x1b]0;owned\x07name", "\\x1b]0;owned\\x07name"},
        {"ab\r\b\b\tc\n", "ab\\x0d\\x08\\x08\\x09c\\x0a"},
        {"nul\0here"s, "nul\\x00here"},
        {"\x1f\x7f", "\\x1f\\x7f"},
        // C1 as raw bytes, in a name that is otherwise CP437 or ASCII.
        {"\x9b"s + "2J", "\\x9b2J"},
        {"\x9d"s + "0;title\x9c", "\\x9d0;title\\x9c"},
        {"\x80\x9f", "\\x80\\x9f"},
        {"M\x9aLLER.ZIP", "M\\x9aLLER.ZIP"},
        // C1 encoded in UTF-8.
        {"\xc2\x9b"s + "2J", "\\u009b2J"},
        {"\xc2\x9d"s + "0;t\xc2\x9c", "\\u009d0;t\\u009c"},
        {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
        // Bytes that are not UTF-8 are CP437 characters.
        {"\xb0\xb1\xb2\xdb", "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x96\x88"},
        {"\xe9\xff", "\xce\x98\xc2\xa0"},
        {"\xc2", "\xe2\x94\xac"},                             // cut short at the end
        {"\xc0\x9b[", "\xe2\x94\x94\\x9b["},                  // an overlong form
        {"\xe0\x82\x9b", "\xce\xb1\\x82\\x9b"},               // three-byte overlong
        {"\xed\xa0\x80", "\xcf\x86\xc3\xa1\\x80"},            // a surrogate
        {"\xf4\x90\x80\x80", "\xe2\x8c\xa0\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xe2\x82x", "\xce\x93\\x82x"},                      // unfinished sequence
        {"\xc2\x1b[2J", "\xe2\x94\xac\\x1b[2J"},
    };
    for (const ShownCase& c : cases) EXPECT_EQ(printable(c.text), c.shown) << testing::PrintToString(c.text);
}

// A strict UTF-8 reading of text: its code points, or nothing if it is not
// well-formed.
std::optional<std::vector<char32_t>> codePoints(const std::string& text) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        const int length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3 : lead >> 3 == 0x1E ? 4 : 0;
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) return std::nullopt;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(k)]);
            if (next >> 6 != 0x2) return std::nullopt;
            point = point << 6 | (next & 0x3F);
        }
        constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < SMALLEST[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
        points.push_back(point);
        i += static_cast<std::size_t>(length);
    }
    return points;
}

bool isTerminalControl(char32_t point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

// What a terminal can be sent: well-formed UTF-8, no control character, and
// nothing a second pass would change.
void expectSafe(const std::string& text) {
    const std::string shown = printable(text);
    const auto points = codePoints(shown);
    ASSERT_TRUE(points.has_value()) << testing::PrintToString(text);
    for (char32_t point : *points) ASSERT_FALSE(isTerminalControl(point)) << testing::PrintToString(text);
    ASSERT_EQ(printable(shown), shown) << testing::PrintToString(text);
}

TEST(Printable, EveryOneAndTwoByteTextIsSafe) {
    for (int first = 0; first < 256; ++first) {
        expectSafe(std::string(1, static_cast<char>(first)));
        for (int second = 0; second < 256; ++second)
            expectSafe(std::string{static_cast<char>(first), static_cast<char>(second)});
    }
}

// Longer texts, drawn mostly from the bytes that start or continue UTF-8
// sequences and the control ranges, where the mistakes would be.
TEST(Printable, RandomTextsAreSafe) {
    std::mt19937 random(13);
    const std::string interesting =
        "\x1b\x07\x08\x0d\x7f\x80\x9b\x9c\x9d\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff[]0;a"s;
    std::uniform_int_distribution<int> length(1, 12), anyByte(0, 255),
        pick(0, static_cast<int>(interesting.size()) - 1), coin(0, 3);
    for (int round = 0; round < 200000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += coin(random) == 0 ? static_cast<char>(anyByte(random))
                                      : interesting[static_cast<std::size_t>(pick(random))];
        expectSafe(text);
    }
}

}  // namespace
}  // namespace karv
