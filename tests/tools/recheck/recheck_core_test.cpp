// The pure parts of karven-recheck: records written and read back, the
// command line, which names are candidates, the progress line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_walk.h"
#include "options.h"
#include "progress.h"
#include "record.h"

namespace {

using namespace recheck;

TEST(RecheckRecord, AnyPathBytesComeBackExactly) {
    const std::vector<std::string> paths = {"base/PLAIN.ZIP",
                                            "caf\xe9.zip",
                                            "new\nline.zip",
                                            "tab\t\x1b"
                                            "[31m.ans",
                                            "quote\"back\\slash.qub",
                                            "\xc3\xbc"
                                            "nicode.zip",
                                            "\xed\xa0\x80"
                                            "surrogate.zip",
                                            "\xc0\xaf"
                                            "overlong.zip",
                                            "\xf4\x90\x80\x80"
                                            "big.zip",
                                            "cut\xe2\x82"
                                            ".zip",
                                            std::string("nul\0byte", 8),
                                            "\x7f\xff\x80"};
    for (const std::string& path : paths) {
        FileRecord record{
            path, 12, "ab", Outcome::finding, {"Sig.One", "two\x01"}, "why\n", path + "~2", {"b/" + path, path + ".2"}};
        const std::string line = recordLine(record);
        ASSERT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('\n'), line.size() - 1) << path;
        for (const char c : line.substr(0, line.size() - 1)) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << path;
        EXPECT_EQ(parseRecordLine(line.substr(0, line.size() - 1)), record) << path;
    }
}

TEST(RecheckRecord, ValidUtf8StaysReadableAndOtherBytesUseSurrogateEscapes) {
    EXPECT_EQ(jsonString("\xc3\xbc"), "\xc3\xbc");
    EXPECT_EQ(jsonString("\xe9"), "\\udce9");
    EXPECT_EQ(jsonString("a\"b\\c\n"), "a\\\"b\\\\c\\u000a");
}

TEST(RecheckRecord, EveryCutOfALineIsNoRecord) {
    const FileRecord record{"a/B.ZIP", 5, "00ff", Outcome::notChecked, {}, "not scanned", std::nullopt, {}};
    const std::string line = recordLine(record);
    const std::string whole = line.substr(0, line.size() - 1);
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_FALSE(parseRecordLine(whole.substr(0, length))) << whole.substr(0, length);
    EXPECT_TRUE(parseRecordLine(whole));
}

// What a power cut leaves at a report's end is told from a line of any other file.
TEST(RecheckRecord, EveryCutOfARecordOrSummaryIsCutShortAndNothingElseIs) {
    Summary summary;
    summary.counts[1] = 12;
    summary.checked = 40;
    summary.bytes = 123456789;
    summary.seconds = 2.5;
    const std::vector<std::string> lines = {
        recordLine({"a/B.ZIP", 5, "00ff", Outcome::notChecked, {}, "not scanned", std::nullopt, {}}),
        recordLine({"caf\xe9\\\"}.zip",
                    5,
                    "00ff",
                    Outcome::finding,
                    {"Sig\"One", "Two"},
                    "virus scan: x\\u",
                    std::string("q/caf\xe9"),
                    {"b/\n.zip"}}),
        summaryLine(summary)};
    for (const std::string& line : lines)
        for (std::size_t length = 1; length < line.size(); ++length)
            EXPECT_TRUE(isCutShort(line.substr(0, length))) << line.substr(0, length);
    EXPECT_TRUE(isSummaryLine(lines[2].substr(0, lines[2].size() - 1)));
    for (const char* other :
         {"", "line one", "{}", "[", "{\"path\":1", "{\"path\":\"a\"}", "{\"other\":\"",
          "{\"path\":\"a\",\"size\":1,\"sha256\":\"\",\"outcome\":\"lost\"", "{\"summary\":{\"files\":1}}",
          "{\"summary\":{\"files\":1,\"clean\":1,\"finding\":0,\"damaged\":0,\"lost\"",
          "{\"path\":\"a\",\"size\":1,\"sha256\":\"\",\"outcome\":\"clean\",\"findings\":[],\"reason\":\"\"}x",
          "{\"path\":\"a\",\"size\":1,\"sha256\":\"\",\"outcome\":\"clean\",\"findings\":[],\"reason\":\"\",\"new\""})
        EXPECT_FALSE(isCutShort(other)) << other;
    for (const char* other : {"{\"summary\":{\"files\":1}}",
                              "{\"summary\":{\"files\":1,\"clean\":1,\"finding\":0,"
                              "\"damaged\":0,\"not checked\":0},\"checked\":1,\"version\":2}"})
        EXPECT_FALSE(isSummaryLine(other)) << other;
}

TEST(RecheckRecord, OtherLinesAreNoRecords) {
    for (const char* line :
         {"", "{}", "{\"summary\":{\"files\":1}}", "garbage",
          "{\"path\":\"a\",\"size\":1,\"sha256\":\"\",\"outcome\":\"lost\",\"findings\":[],\"reason\":\"\"}",
          "{\"path\":\"a\",\"path\":\"b\",\"size\":1,\"sha256\":\"\",\"outcome\":\"clean\",\"findings\":[],\"reason\":"
          "\"\"}",
          "{\"path\":\"a\",\"size\":1,\"sha256\":\"\",\"outcome\":\"clean\",\"findings\":[],\"reason\":\"\"}x"})
        EXPECT_FALSE(parseRecordLine(line)) << line;
}

TEST(RecheckRecord, TheWorstOutcomeWins) {
    EXPECT_EQ(worse(Outcome::clean, Outcome::notChecked), Outcome::notChecked);
    EXPECT_EQ(worse(Outcome::notChecked, Outcome::damaged), Outcome::damaged);
    EXPECT_EQ(worse(Outcome::finding, Outcome::damaged), Outcome::finding);
    EXPECT_EQ(worse(Outcome::damaged, Outcome::clean), Outcome::damaged);
}

TEST(RecheckWalk, KindsByTheLastExtensionInAnyCaseAndWhichWalkTakesThem) {
    struct Case {
        const char* name;
        FileKind kind;
    };
    const Case cases[] = {{"A.ZIP", FileKind::zip},       {"a.zip", FileKind::zip},      {"x.y.Zip", FileKind::zip},
                          {"ART.ANS", FileKind::ansi},    {"art.qub", FileKind::ansi},   {"a.QuB", FileKind::ansi},
                          {".zip", FileKind::other},      {"ZIP", FileKind::other},      {"a.zip.bak", FileKind::other},
                          {"a.", FileKind::other},        {"a.zipx", FileKind::other},   {"a.an", FileKind::other},
                          {"EICAR.COM", FileKind::other}, {"GAME.ARJ", FileKind::other}, {"NOEXT", FileKind::other}};
    for (const Case& c : cases) {
        FileKind kind{};
        EXPECT_TRUE(candidateKind(c.name, WalkKinds::everyFile, kind)) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(candidateKind(c.name, WalkKinds::zipAnsQubOnly, kind), c.kind != FileKind::other) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

karv::Outcome<Options> parse(std::vector<std::string_view> arguments) { return parseOptions(arguments); }

TEST(RecheckOptions, EveryOptionInBothForms) {
    Options expected;
    expected.jobs = 3;
    expected.clamds = {"/run/clamd.ctl", "10.0.0.2:3310"};
    expected.report = "r.jsonl";
    expected.quarantine = "q";
    expected.state = "s";
    expected.quiet = true;
    expected.zipAnsQubOnly = true;
    expected.folders = {"/srv/files", "-dash"};
    for (const auto& arguments :
         {std::vector<std::string_view>{"--jobs", "3", "--clamd", "/run/clamd.ctl", "--clamd=10.0.0.2:3310",
                                        "--report=r.jsonl", "--quarantine", "q", "--state", "s", "-q",
                                        "--zip-ans-qub-only", "/srv/files", "--", "-dash"},
          std::vector<std::string_view>{"/srv/files", "--jobs=3", "--clamd=/run/clamd.ctl", "--clamd", "10.0.0.2:3310",
                                        "--quiet", "--report", "r.jsonl", "--quarantine=q", "--state=s",
                                        "--zip-ans-qub-only", "--", "-dash"}}) {
        const auto options = parse(arguments);
        ASSERT_TRUE(options) << options.error;
        EXPECT_EQ(*options.value, expected);
    }
}

TEST(RecheckOptions, WrongCallsSayWhy) {
    struct Case {
        std::vector<std::string_view> arguments;
        const char* error;
    };
    const Case cases[] = {
        {{}, "no folder to check"},
        {{"--jobs", "0", "f"}, "--jobs wants a number from 1 to 256: 0"},
        {{"--jobs", "257", "f"}, "--jobs wants a number from 1 to 256: 257"},
        {{"--jobs=2x", "f"}, "--jobs wants a number from 1 to 256: 2x"},
        {{"--report"}, "--report wants a value"},
        {{"--report="}, "empty value for --report"},
        {{"--bogus", "f"}, "unknown option --bogus"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"--clamd", "a:1", "--signatures", "d", "f"},
         "--signatures is for the engine in this process; clamd has its own"},
    };
    for (const Case& c : cases) {
        const auto options = parse(c.arguments);
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error, c.error);
    }
    EXPECT_EQ(parse({"--help", "f"}).error, "unknown option --help");
}

TEST(RecheckProgress, TimeLeftFollowsTheBytes) {
    Progress progress{120, 5000, 24 << 20, 1024ull << 20, 2, 10.0};
    EXPECT_EQ(progressLine(progress), "120 of 5000 files, 24.0 of 1024.0 MiB, 12.0 files/s, 0:06:57 left, 2 findings");
    progress = {0, 10, 0, 100, 1, 0.0};
    EXPECT_EQ(progressLine(progress), "0 of 10 files, 0.0 of 0.0 MiB, 0.0 files/s, -- left, 1 finding");
}

}  // namespace
