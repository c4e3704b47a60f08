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

TEST(SplitUploadPath, RefusesWhatNamesNoFileWithAnExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the upload path is empty"},
        {"/srv/uploads/", "the upload path names a directory"},
        {"DEMO.ZIP/", "the upload path names a directory"},
        {"/", "the upload path names a directory"},
        {"/srv/uploads/README", "the upload's name has no extension"},
        {"/srv/uploads/README.", "the upload's name has no extension"},
        {"/srv/uploads/.profile", "the upload's name has no extension"},
        {"/srv/up.loads/README", "the upload's name has no extension"},
        {".", "the upload's name has no extension"},
        {"..", "the upload's name has no extension"},
    };
    for (const auto& [path, reason] : cases) {
        const auto split = host::splitUploadPath(path);
        EXPECT_FALSE(split) << path;
        EXPECT_EQ(split.error, reason) << path;
    }
}

TEST(ParseHostCall, TakesTheUploadTheDataFileAndTheProcessor) {
    struct Case {
        std::vector<std::string_view> arguments;
        HostCall call;
    };
    const std::vector<Case> cases = {
        {{"/u/A.ZIP"}, {"/u/A.ZIP", "", std::nullopt, false}},
        {{"/u/A.ZIP", "/d/area.dir"}, {"/u/A.ZIP", "/d/area.dir", std::nullopt, false}},
        {{"--karven", "/b/KARVEN.EXE", "/u/A.ZIP"}, {"/u/A.ZIP", "", "/b/KARVEN.EXE", false}},
        {{"--karven=/b/K.EXE", "/u/A.ZIP", "x"}, {"/u/A.ZIP", "x", "/b/K.EXE", false}},
        {{"--", "-rf.ZIP", "-d"}, {"-rf.ZIP", "-d", std::nullopt, false}},
        {{"--karven", "--", "--", "--"}, {"--", "", "--", false}},
        {{"/u/A.ZIP", "--karven"}, {"/u/A.ZIP", "--karven", std::nullopt, false}},
        {{"-"}, {"-", "", std::nullopt, false}},
        {{"--help", "whatever"}, {"", "", std::nullopt, true}},
        {{"-h"}, {"", "", std::nullopt, true}},
    };
    for (const Case& c : cases) {
        const auto call = parse(c.arguments);
        ASSERT_TRUE(call) << call.error;
        EXPECT_EQ(*call.value, c.call) << c.arguments.front();
    }
}

TEST(ParseHostCall, RefusesWrongCalls) {
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{}, "no upload given"},
        {{"--"}, "no upload given"},
        {{""}, "the upload path is empty"},
        {{"/u/A.ZIP", "area.dir", "extra"}, "too many arguments"},
        {{"--karven"}, "--karven needs a path"},
        {{"--karven="}, "--karven needs a path"},
        {{"--karven", "", "/u/A.ZIP"}, "--karven needs a path"},
        {{"-rf.ZIP"}, "unknown option -rf.ZIP (an upload whose name starts with \"-\" goes after \"--\")"},
        {{"--verbose", "/u/A.ZIP"}, "unknown option --verbose (an upload whose name starts with \"-\" goes after \"--\")"},
    };
    for (const auto& [arguments, reason] : cases) {
        const auto call = parse(arguments);
        EXPECT_FALSE(call) << reason;
        EXPECT_EQ(call.error, reason);
    }
}

}  // namespace
