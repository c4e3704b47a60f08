#include "console/replies.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using console::CursorVisibility;
using enum console::CursorVisibility;

struct Case {
    const char* what;
    std::string_view input;
    bool complete;
    CursorVisibility cursor;
    std::string_view typed;
};

const Case CASES[] = {
    {"nothing yet", "", false, Unknown, ""},
    {"no answer to the mode (tmux, the Linux console)", "\x1b[?1;2c", true, Unknown, ""},
    {"hidden", "\x1b[?25;2$y\x1b[?1;2c", true, Hidden, ""},
    {"shown", "\x1b[?25;1$y\x1b[?62;22c", true, Shown, ""},
    {"shown for good", "\x1b[?25;3$y\x1b[?1;2c", true, Shown, ""},
    {"hidden for good", "\x1b[?25;4$y\x1b[?1;2c", true, Hidden, ""},
    {"mode not known", "\x1b[?25;0$y\x1b[?1;2c", true, Unknown, ""},
    {"another mode", "\x1b[?12;2$y\x1b[?1;2c", true, Unknown, ""},
    {"the mode, the attributes still to come", "\x1b[?25;2$y", false, Hidden, ""},
    {"keys typed around the answers", "a\x1b[A\x1b[?25;1$yb\x1b[?1;2c\x1b[B", true, Shown, "a\x1b[Ab\x1b[B"},
    {"an answer cut short", "x\x1b[?25;2", false, Unknown, "x\x1b[?25;2"},
    {"ESC at the end", "\x1b", false, Unknown, "\x1b"},
    {"ESC [ at the end", "\x1b[?1;2c\x1b[", true, Unknown, "\x1b["},
    {"Esc typed", "\x1b\x1b[?1;2c", true, Unknown, "\x1b"},
    {"a key, not an answer", "\x1b[25;2$y", false, Unknown, "\x1b[25;2$y"},
};

TEST(QueryReplies, AnswersAreReadOutAndTheRestIsTyped) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> input(c.input.begin(), c.input.end());
        const console::QueryReplies replies = console::scanQueryReplies(input);
        EXPECT_EQ(replies.complete, c.complete);
        EXPECT_EQ(replies.cursor, c.cursor);
        EXPECT_EQ(std::string(replies.typed.begin(), replies.typed.end()), c.typed);
    }
}

// A run of parameter bytes as long as no answer is, is not waited on for ever.
TEST(QueryReplies, AnEndlessSequenceIsTypedBytes) {
    const std::string endless = "\x1b[?" + std::string(200, '1');
    const std::vector<std::uint8_t> input(endless.begin(), endless.end());
    const console::QueryReplies replies = console::scanQueryReplies(input);
    EXPECT_FALSE(replies.complete);
    EXPECT_EQ(std::string(replies.typed.begin(), replies.typed.end()), endless);
}

}  // namespace
