#include <gtest/gtest.h>

#include <string>

#include "console/render.h"
#include "cp437.h"

namespace {

using console::Position;
using console::ScreenImage;
using console::ShownState;

ScreenImage blankImage() {
    ScreenImage image;
    image.fill(console::BLANK_CELL);
    return image;
}

TEST(Render, AttributesBecomeSixteenColourSgr) {
    struct Case {
        std::uint8_t attribute;
        const char* sgr;
    };
    for (const Case c : {Case{0x07, "\x1b[0;37;40m"},
                         {0x1F, "\x1b[0;97;44m"},
                         {0x7F, "\x1b[0;97;47m"},
                         {0x4E, "\x1b[0;93;41m"},
                         {0x8C, "\x1b[0;91;40;5m"},
                         {0x36, "\x1b[0;33;46m"},
                         {0x08, "\x1b[0;90;40m"},
                         {0x25, "\x1b[0;35;42m"}}) {
        EXPECT_EQ(console::sgrForAttribute(c.attribute), c.sgr) << int(c.attribute);
    }
}

TEST(Render, FirstDrawSendsEverythingThenOnlyChanges) {
    ShownState shown{};
    ScreenImage wanted = blankImage();
    std::string out;
    console::renderChanges(shown, wanted, {1, 1}, {80, 25}, out);
    EXPECT_NE(out.find("\x1b[1;1H"), std::string::npos);
    EXPECT_GE(out.size(), 2000u);

    out.clear();
    console::renderChanges(shown, wanted, {1, 1}, {80, 25}, out);
    EXPECT_EQ(out, "") << "nothing changed, nothing sent";

    wanted[81] = {0xB0, 0x01};  // column 2, row 2
    wanted[82] = {'A', 0x01};
    out.clear();
    console::renderChanges(shown, wanted, {5, 7}, {80, 25}, out);
    EXPECT_EQ(out,
              "\x1b[2;2H\x1b[0;34;40m\xe2\x96\x91"
              "A\x1b[7;5H");

    out.clear();
    console::renderChanges(shown, wanted, {6, 7}, {80, 25}, out);
    EXPECT_EQ(out, "\x1b[7;6H") << "a cursor move alone";
}

TEST(Render, Cp437CellsAreTheirBytesAndControlsNeverAct) {
    ShownState shown{};
    ScreenImage wanted = blankImage();
    std::string out;
    console::renderChanges(shown, wanted, {1, 1}, {80, 25}, out, console::CellBytes::Cp437);
    const std::uint8_t characters[] = {0xB0, 0xDB, 'A', 0x1B, 0x07, 0x01, 0x7F, 0xFF};
    for (std::size_t i = 0; i < std::size(characters); ++i) wanted[i] = {characters[i], 0x07};
    out.clear();
    console::renderChanges(shown, wanted, {1, 2}, {80, 25}, out, console::CellBytes::Cp437);
    EXPECT_EQ(out,
              "\x1b[1;1H\x1b[0;37;40m\xb0\xdb"
              "A????\xff\x1b[2;1H");
}

TEST(Render, SmallTerminalGetsOnlyWhatFits) {
    ShownState shown{};
    ScreenImage wanted = blankImage();
    wanted[79] = {'X', 0x07};       // column 80, row 1
    wanted[24 * 80] = {'Y', 0x07};  // column 1, row 25
    std::string out;
    console::renderChanges(shown, wanted, {80, 25}, {40, 10}, out);
    EXPECT_EQ(out.find('X'), std::string::npos);
    EXPECT_EQ(out.find('Y'), std::string::npos);
    EXPECT_NE(out.find("\x1b[10;40H"), std::string::npos) << "cursor clamped into the terminal";
}

TEST(Cp437, GlyphsRoundTrip) {
    for (int c = 0x80; c < 256; ++c) {
        const auto back = console::unicodeToCp437(console::CP437_TO_UNICODE[c]);
        ASSERT_TRUE(back.has_value()) << c;
        EXPECT_EQ(*back, c);
    }
    std::string utf8;
    console::appendCp437AsUtf8(utf8, 0xB0);
    console::appendCp437AsUtf8(utf8, 0xDB);
    console::appendCp437AsUtf8(utf8, 0x82);
    console::appendCp437AsUtf8(utf8, 0x00);
    EXPECT_EQ(utf8, "\xe2\x96\x91\xe2\x96\x88\xc3\xa9 ");
}

}  // namespace
