#include "upload_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::HostCall;
using host::UploadParts;

karv::Outcome<HostCall> parse(std::vector<std::string_view> arguments) { return host::parseHostCall(arguments); }

TEST(SplitUploadPath, GivesExtensionNameAndDirectory) {
    struct Case {
        std::string path;
        UploadParts parts;
    };
    const std::vector<Case> cases = {
        {"/srv/bbs/uploads/DEMO.ZIP", {"ZIP", "DEMO.ZIP", "/srv/bbs/uploads"}},
        {"/DEMO.zip", {"zip", "DEMO.zip", "/"}},
        {"//DEMO.zip", {"zip", "DEMO.zip", "/"}},
        {"up//DEMO.Zip", {"Zip", "DEMO.Zip", "up"}},
        {"DEMO.ZIP", {"ZIP", "DEMO.ZIP", "."}},
        {"./DEMO.ZIP", {"ZIP", "DEMO.ZIP", "."}},
        {"a.b/c.tar.gz", {"gz", "c.tar.gz", "a.b"}},
        {"/x/.hidden.ANS", {"ANS", ".hidden.ANS", "/x"}},
        {"/x/long.extension", {"extension", "long.extension", "/x"}},
        {"/a b/$x;'\"\n.ZIP", {"ZIP", "$x;'\"\n.ZIP", "/a b"}},
        {"-rf.ZIP", {"ZIP", "-rf.ZIP", "."}},
        {"/d/a\\b.ZIP", {"ZIP", "a\\b.ZIP", "/d"}},
    };
    for (const Case& c : cases) {
        const auto split = host::splitUploadPath(c.path);
        ASSERT_TRUE(split) << c.path << ": " << split.error;
        EXPECT_EQ(*split.value, c.parts) << c.path;
    }
}

TEST(SplitUploadPath, ANameWithNoExtensionHasAnEmptyOne) {
    const std::vector<std::pair<std::string, UploadParts>> cases = {
        {"/srv/uploads/README", {"", "README", "/srv/uploads"}},
        {"/srv/uploads/README.", {"", "README.", "/srv/uploads"}},
        {"/srv/uploads/.profile", {"", ".profile", "/srv/uploads"}},
        {"/srv/up.loads/README", {"", "README", "/srv/up.loads"}},
        {"EICAR", {"", "EICAR", "."}},
    };
    for (const auto& [path, parts] : cases) {
        const auto split = host::splitUploadPath(path);
        ASSERT_TRUE(split) << path << ": " << split.error;
        EXPECT_EQ(*split.value, parts) << path;
    }
}

TEST(SplitUploadPath, RefusesWhatNamesNoFile) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the upload path is empty"},
        {"/srv/uploads/", "the upload path names a directory"},
        {"DEMO.ZIP/", "the upload path names a directory"},
        {"/", "the upload path names a directory"},
    };
    for (const auto& [path, reason] : cases) {
        const auto split = host::splitUploadPath(path);
        EXPECT_FALSE(split) << path;
        EXPECT_EQ(split.error, reason) << path;
    }
}

HostCall upload(std::string path, std::optional<std::string> dataFile = std::nullopt,
                std::optional<std::string> karven = std::nullopt) {
    return {.upload = std::move(path), .dataFilePath = std::move(dataFile), .karven = std::move(karven)};
}

TEST(ParseHostCall, TakesTheUploadTheDataFileAndTheProcessor) {
    struct Case {
        std::vector<std::string_view> arguments;
        HostCall call;
    };
    const std::vector<Case> cases = {
        {{"/u/A.ZIP"}, upload("/u/A.ZIP")},
        {{"--data-file", "/d/area.dir", "/u/A.ZIP"}, upload("/u/A.ZIP", "/d/area.dir")},
        {{"--karven", "/b/KARVEN.EXE", "/u/A.ZIP"}, upload("/u/A.ZIP", std::nullopt, "/b/KARVEN.EXE")},
        {{"-k", "/b/KARVEN.EXE", "/u/A.ZIP"}, upload("/u/A.ZIP", std::nullopt, "/b/KARVEN.EXE")},
        {{"--karven=/b/K.EXE", "--data-file=x", "/u/A.ZIP"}, upload("/u/A.ZIP", "x", "/b/K.EXE")},
        {{"--data-file", "-d", "--", "-rf.ZIP"}, upload("-rf.ZIP", "-d")},
        {{"--karven", "--", "--", "--"}, upload("--", std::nullopt, "--")},
        {{"-"}, upload("-")},
        // The words of a host that cut the path at each space, put back.
        {{"-w", "/u/EVIL.ZIP", "X"}, upload("/u/EVIL.ZIP X")},
        {{"--path-words", "/u/a", "", "b", ""}, upload("/u/a  b ")},
        {{"-w", "/my area/A.ZIP", "--", "-x", "--karven"}, upload("/my area/A.ZIP -- -x --karven")},
        {{"-w", "-"}, upload("-")},
        {{"--help", "whatever"}, {.helpWanted = true}},
        {{"-h"}, {.helpWanted = true}},
        {{"--version"}, {.versionWanted = true}},
    };
    for (const Case& c : cases) {
        const auto call = parse(c.arguments);
        ASSERT_TRUE(call) << call.error;
        EXPECT_EQ(*call.value, c.call) << c.arguments.front();
    }
}

TEST(ParseHostCall, TakesTheBoardsOptionsInAnyOrderAndEitherForm) {
    HostCall expected = upload("/u/A");
    expected.board = "/srv/bbs";
    expected.quarantine = "/srv/held";
    expected.noTerminal = true;
    expected.cp437 = true;
    expected.memberAnsi = false;
    expected.scanAll = true;
    const std::vector<std::vector<std::string_view>> calls = {
        {"--board", "/srv/bbs", "--quarantine", "/srv/held", "--no-terminal", "--cp437", "--member-ansi=no",
         "--scan-all=yes", "/u/A"},
        {"--cp437", "--scan-all=yes", "--member-ansi=no", "--no-terminal", "--quarantine=/srv/held", "--board=/srv/bbs",
         "--", "/u/A"},
        {"-n", "-q", "/srv/held", "--cp437", "-b", "/srv/bbs", "--member-ansi=no", "--scan-all=yes", "-w", "/u/A"},
    };
    for (const auto& arguments : calls) {
        const auto call = parse(arguments);
        ASSERT_TRUE(call) << call.error;
        EXPECT_EQ(*call.value, expected);
    }
    const auto check = parse({{"--check", "/srv/bbs", "--karven", "/srv/bbs/KARVEN.EXE", "-q", "/srv/held"}});
    ASSERT_TRUE(check) << check.error;
    EXPECT_EQ(*check.value,
              (HostCall{.karven = "/srv/bbs/KARVEN.EXE", .quarantine = "/srv/held", .checkBoard = "/srv/bbs"}));
}

const std::string SPLIT_NAME =
    "more than one upload path: a name split at its spaces? (--path-words joins the words of a host that splits its "
    "command line at spaces; the data file goes after --data-file)";

TEST(ParseHostCall, RefusesWrongCalls) {
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{}, "no upload given"},
        {{"--"}, "no upload given"},
        {{""}, "the upload path is empty"},
        // A second word may be the rest of a name cut at a space.
        {{"/u/EVIL.ZIP", "X"}, SPLIT_NAME},
        {{"--", "/u/A.ZIP", "area.dir", "extra"}, SPLIT_NAME},
        {{"/u/A.ZIP", "--karven"}, SPLIT_NAME},
        {{"/my", "area/A.ZIP"}, SPLIT_NAME},
        {{"/u/A.ZIP", ""}, SPLIT_NAME},
        {{"-w"}, "no upload given"},
        {{"-w", ""}, "the upload path is empty"},
        {{"-k"}, "--karven needs a path"},
        {{"--karven"}, "--karven needs a path"},
        {{"--karven="}, "--karven needs a path"},
        {{"--karven", "", "/u/A.ZIP"}, "--karven needs a path"},
        {{"-rf.ZIP"}, "unknown option -rf.ZIP (an upload whose name starts with \"-\" goes after \"--\")"},
        {{"--verbose", "/u/A.ZIP"},
         "unknown option --verbose (an upload whose name starts with \"-\" goes after \"--\")"},
        {{"--boardroom", "/u/A.ZIP"},
         "unknown option --boardroom (an upload whose name starts with \"-\" goes after \"--\")"},
        {{"--board"}, "--board needs a path"},
        {{"--quarantine=", "/u/A.ZIP"}, "--quarantine needs a path"},
        {{"--check"}, "--check needs a path"},
        {{"--member-ansi", "/u/A.ZIP"}, "--member-ansi takes =yes or =no"},
        {{"--scan-all=off", "/u/A.ZIP"}, "--scan-all takes =yes or =no"},
        {{"--check", "/srv/bbs", "/u/A.ZIP"}, "--check takes no upload"},
        {{"--check", "/srv/bbs", "--board", "/b"}, "--check takes the board folder itself"},
    };
    for (const auto& [arguments, reason] : cases) {
        const auto call = parse(arguments);
        EXPECT_FALSE(call) << reason;
        EXPECT_EQ(call.error, reason);
    }
}

}  // namespace
