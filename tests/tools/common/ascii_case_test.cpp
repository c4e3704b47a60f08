#include <gtest/gtest.h>

#include "ascii_case.h"

namespace karv {
namespace {

TEST(AsciiCase, OnlyTheTwentySixLettersChange) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool small = byte >= 'a' && byte <= 'z';
        EXPECT_EQ(asciiUpper(c), small ? static_cast<char>(byte - 0x20) : c) << byte;
    }
}

TEST(AsciiCase, Table) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"/nomem", "/NOMEM", true},   {"/NoPause", "/NOPAUSE", true},  {"", "", true},
        {"/NOMEM", "/NOMEMX", false}, {"@[\\]^", "`{|}~", false},       // one bit apart, but no letters
        {"\xe9", "\xc9", false},      {"\xc3\xa9", "\xc3\x89", false},  // é and É, in CP437 and UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace karv
