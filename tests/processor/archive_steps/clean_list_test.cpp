/*
 * Feeds whole texts to cleanListEntries and compares the entries that come back, in order, with
 * those expected. A single parameterised body serves a table of cases, so a new rule about the
 * text needs one more row and no new test. The rows fix how lines end, where a long line is cut
 * and where byte 0x1A stops the reading.
 */
#include "processor/clean_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using karven::cleanListEntries;
using Entries = std::vector<std::string>;

// Exactly as long as an entry may be. A further character starts the next entry: 79 + 79 + 2
// characters, as in OverTwice, give three entries, the last being "zz".
const std::string LONGEST(79, 'x');

struct ListCase {
    const char* label;
    std::string text;
    Entries entries;
};

// GoogleTest finds this through the argument's namespace and shows the label for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.label; }

class CleanList : public ::testing::TestWithParam<ListCase> {};

TEST_P(CleanList, Entries) { EXPECT_EQ(cleanListEntries(GetParam().text), GetParam().entries); }

// The literals after \x1A are split because a hex escape takes in every hex digit that follows:
// "\x1Ab" would be read as one number.
INSTANTIATE_TEST_SUITE_P(
    Lines, CleanList,
    ::testing::Values(ListCase{"EmptyFile", "", {}},
                      ListCase{"LastLineWithLineFeed", "*.bbs\nREADME.TXT\n", {"*.bbs", "README.TXT"}},
                      ListCase{"LastLineWithout", "*.bbs\nREADME.TXT", {"*.bbs", "README.TXT"}},
                      ListCase{"CarriageReturnLineFeed", "*.bbs\r\nREADME.TXT\r\n", {"*.bbs", "README.TXT"}},
                      ListCase{"CarriageReturnAtTheEnd", "a\r", {"a"}},
                      ListCase{"LoneCarriageReturnStays", "a\rb\n", {"a\rb"}},
                      ListCase{"OnlyOneCarriageReturnGoes", "a\r\r\n", {"a\r"}},
                      ListCase{"EmptyLineIsAnEmptyPattern", "a\n\nb\n", {"a", "", "b"}},
                      ListCase{"EmptyLineInDosText", "\r\n", {""}}, ListCase{"SpacesKept", " a b \n", {" a b "}},
                      ListCase{"SeventyNineFitOneEntry", LONGEST + "\r\n" + "b\n", {LONGEST, "b"}},
                      ListCase{"EightyAreTwoEntries", LONGEST + "y\n", {LONGEST, "y"}},
                      ListCase{"TwiceSeventyNine", LONGEST + LONGEST + "\n", {LONGEST, LONGEST}},
                      ListCase{"OverTwice", LONGEST + LONGEST + "zz\r\n", {LONGEST, LONGEST, "zz"}},
                      ListCase{"CtrlZEndsTheText",
                               "a\n\x1A"
                               "b\n",
                               {"a"}},
                      ListCase{"CtrlZInsideALine",
                               "a\x1A"
                               "b\n",
                               {"a"}},
                      ListCase{"CtrlZFirst",
                               "\x1A"
                               "a\n",
                               {}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
