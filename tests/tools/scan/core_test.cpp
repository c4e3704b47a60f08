// The scanner's pure parts: patterns, arguments, the clamd protocol.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "clamd_conf.h"
#include "clamd_protocol.h"
#include "command_line.h"
#include "dos_wildcard.h"

namespace {

using scan::ClamdEndpoint;
using scan::Verdict;

struct WildcardCase {
    std::string_view pattern;
    std::string_view name;
    bool matches;
};

TEST(DosWildcard, MatchesLikeDos) {
    const WildcardCase cases[] = {
        {"*.*", "README", true},    // no extension
        {"*.*", ".profile", true},  // no hidden files on this platform
        {"*.*", "a.b.c", true},
        {"*.*", "*.*", true},
        {"*.COM", "virus.com", true},  // no case
        {"*.com", "VIRUS.COM", true},
        {"*.COM", "virus.come", false},
        {"*.COM", "virus.com.txt", false},
        {"V?RUS.*", "virus", true},
        {"V?RUS.*", "vrus", false},
        {"V?RUS.*", "viirus.txt", false},
        {"*X.*", "A.BX", false},  // the name part must end in X
        {"A*B", "AxxB", true},
        {"A*B", "AxxBc", false},
        {"a*a*a", "aaa", true},
        {"a*a*a", "aa", false},
        {"*a*b", "xaxaxb", true},  // back-tracking past a false start
        {"FILE.TXT", "file.txt", true},
        {"FILE.TXT", "file.txt2", false},
        {"", "x", false},
    };
    for (const auto& [pattern, name, matches] : cases)
        EXPECT_EQ(karv::matchesDosWildcard(pattern, name), matches) << pattern << " vs " << name;
}

struct CommandLineCase {
    std::vector<std::string_view> arguments;
    std::vector<std::string> patterns;  // empty: refused
};

TEST(CommandLine, AcceptsTheProcessorsCallAndRefusesTheRest) {
    const CommandLineCase cases[] = {
        {{"/NOMEM", "/NOPAUSE", "*.*"}, {"*.*"}},
        {{"/nomem", "*.ZIP", "/NoPause", "A.TXT"}, {"*.ZIP", "A.TXT"}},
        {{"-x"}, {"-x"}},  // a file name, not an option
        {{}, {}},
        {{"/NOMEM", "/NOPAUSE"}, {}},
        {{"/BOGUS", "*.*"}, {}},
        {{"/tmp/x"}, {}},
        {{"sub/*.*"}, {}},
        {{"../*.*"}, {}},
    };
    for (const auto& [arguments, patterns] : cases) {
        const auto parsed = scan::parseCommandLine(arguments);
        if (patterns.empty()) {
            EXPECT_FALSE(parsed) << (arguments.empty() ? "(none)" : arguments.front());
            EXPECT_FALSE(parsed.error.empty());
        } else {
            ASSERT_TRUE(parsed) << parsed.error;
            EXPECT_EQ(parsed.value->patterns, patterns);
        }
    }
}

TEST(ClamdEndpoint, ParsesSocketPathsAndHostPort) {
    using Kind = ClamdEndpoint::Kind;
    const std::pair<std::string_view, ClamdEndpoint> valid[] = {
        {"/run/clamav/clamd.ctl", {Kind::UnixSocket, "/run/clamav/clamd.ctl", {}, {}}},
        {"./clamd.sock", {Kind::UnixSocket, "./clamd.sock", {}, {}}},
        {"127.0.0.1:3310", {Kind::Tcp, {}, "127.0.0.1", "3310"}},
        {"scanner.example:1", {Kind::Tcp, {}, "scanner.example", "1"}},
        {"[::1]:65535", {Kind::Tcp, {}, "::1", "65535"}},
    };
    for (const auto& [text, expected] : valid) {
        const auto parsed = scan::parseClamdEndpoint(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error;
        EXPECT_EQ(*parsed.value, expected) << text;
    }
    for (std::string_view text : {"clamd", "host:", ":3310", "host:0", "host:65536", "host:33x", "[::1]", "[::1]:"})
        EXPECT_FALSE(scan::parseClamdEndpoint(text)) << text;
}

TEST(ClamdProtocol, ChunkLengthIsBigEndian) {
    EXPECT_EQ(scan::instreamChunkHeader(0x01020304), (std::array<unsigned char, 4>{1, 2, 3, 4}));
    EXPECT_EQ(scan::instreamChunkHeader(0), (std::array<unsigned char, 4>{0, 0, 0, 0}));
    EXPECT_EQ(scan::CLAMD_INSTREAM, std::string_view("zINSTREAM\0", 10));
}

TEST(ClamdProtocol, InterpretsAnswers) {
    using Kind = Verdict::Kind;
    const std::pair<std::string_view, Verdict> cases[] = {
        {std::string_view("stream: OK\0", 11), Verdict::clean()},
        {"stream: OK\n", Verdict::clean()},
        {"stream: Win.Test.EICAR_HDB-1 FOUND", Verdict::found("Win.Test.EICAR_HDB-1")},
        // What clamd could not look into comes as a heuristic FOUND: not a finding.
        {"stream: Heuristics.Encrypted.Zip FOUND", Verdict::notScanned("encrypted")},
        {"stream: Heuristics.Limits.Exceeded.MaxRecursion FOUND", Verdict::notScanned("over the recursion limit")},
        {"stream: Heuristics.Phishing.Email.SpoofedDomain FOUND",
         Verdict::found("Heuristics.Phishing.Email.SpoofedDomain")},
        {"INSTREAM size limit exceeded. ERROR", Verdict::notScanned("clamd: INSTREAM size limit exceeded.")},
        {"stream: Can't allocate memory ERROR", Verdict::notScanned("clamd: Can't allocate memory")},
        {"fd[12]: OK", Verdict::clean()},
        {"fd[7]: Win.Test.EICAR_HDB-1 FOUND", Verdict::found("Win.Test.EICAR_HDB-1")},
        {"fd[7]: Heuristics.Limits.Exceeded.MaxFileSize FOUND", Verdict::notScanned("over the file size limit")},
    };
    for (const auto& [answer, expected] : cases) EXPECT_EQ(scan::interpretInstreamAnswer(answer), expected) << answer;
    // Anything else must never pass for clean.
    for (std::string_view answer : {"", "stream:", "stream: FOUND", "PONG", "stream: OKAY", "fd[3]:", "fd[3]: OKAY"})
        EXPECT_EQ(scan::interpretInstreamAnswer(answer).kind, Kind::NotScanned) << answer;
}

// What SCAN.EXE takes from the system's clamd.conf, as clamd reads it.
TEST(ClamdProtocol, ReadsMaxThreadsFromStats) {
    constexpr std::string_view IDLE =
        "POOLS: 1\n\nSTATE: VALID PRIMARY\nTHREADS: live 1  idle 0 max 7 idle-timeout 30\n"
        "QUEUE: 0 items\n\tSTATS 0.000003 \n\nMEMSTATS: heap N/A\nEND";
    const std::pair<std::string_view, std::optional<unsigned>> cases[] = {
        {IDLE, 7u},
        {"POOLS: 1\n\nSTATE: VALID PRIMARY\nTHREADS: live 15  idle 0 max 15 idle-timeout 30\nQUEUE: 3 items\n", 15u},
        {"", std::nullopt},
        {"POOLS: 1\n\nSTATE: VALID PRIMARY\nQUEUE: 0 items\n", std::nullopt},
        {"POOLS: 1\nTHREADS: live 1  idle 0 idle-timeout 30\nQUEUE: max 9\n", std::nullopt},
        {"POOLS: 1\nTHREADS: live 1 max 0\n", std::nullopt},
        {"POOLS: 1\nTHREADS: live 1 max many\n", std::nullopt},
        {"UNKNOWN COMMAND", std::nullopt},
    };
    for (const auto& [answer, expected] : cases) EXPECT_EQ(scan::maxThreadsInStats(answer), expected) << answer;
}

TEST(ClamdConf, ReadsTheSocketTheDatabaseAndTheLimits) {
    using scan::ClamdConf;
    using scan::ScanLimits;
    const ScanLimits defaults;
    constexpr std::uint64_t FOUR_GIB = 0xFFFFFFFF;
    ScanLimits debians = defaults;
    debians.maxFileSize = 25ull << 20;
    debians.maxScanSize = 100ull << 20;
    debians.maxRecursion = 16;
    const std::pair<std::string_view, ClamdConf> cases[] = {
        {"", {}},
        {"#Automatically Generated by clamav-daemon postinst\n"
         "LocalSocket /var/run/clamav/clamd.ctl\nFixStaleSocket true\nMaxThreads 12\n"
         "DatabaseDirectory /var/lib/clamav\nMaxScanSize 100M\nMaxFileSize 25M\nMaxRecursion 16\n"
         "MaxFiles 10000\nStreamMaxLength 25M\n",
         {"/var/run/clamav/clamd.ctl", "/var/lib/clamav", debians, "", ""}},
        {"# LocalSocket /commented/out\n  #MaxFileSize 1M\n", {}},
        {"LocalSocket /first\nLocalSocket /second\nMaxFiles 5\nMaxFiles 7\n",
         {"/first", "", {100ull << 20, 400ull << 20, 5, 17}, "", ""}},  // the first counts
        {"LocalSocket\t \"/quoted path\" \r\nMaxFiles\t50\r\n",
         {"/quoted path", "", {100ull << 20, 400ull << 20, 50, 17}, "", ""}},
        {"MaxFileSize 512k\nMaxScanSize 2048K\n", {"", "", {512ull << 10, 2ull << 20, 10000, 17}, "", ""}},
        // A leading 0 makes a size octal to clamd; 0, or past 4 GiB, is 4 GiB.
        {"MaxFileSize 010M\nMaxScanSize 9000M\n", {"", "", {8ull << 20, FOUR_GIB, 10000, 17}, "", ""}},
        {"MaxFileSize 0\nMaxScanSize 0\n", {"", "", {FOUR_GIB, FOUR_GIB, 10000, 17}, "", ""}},
        // A count of 0 is no limit: ours then bounds the scan.
        {"MaxFiles 0\nMaxRecursion 0\n", {}},
        {"MaxFileSize lots\nMaxScanSize 1G\nMaxFiles 99999999999\nLocalSocket\nlocalsocket /wrong/case\n", {}},
        {"MaxRecursion 3", {"", "", {100ull << 20, 400ull << 20, 10000, 3}, "", ""}},  // no last line feed
        // ClamAV's clamd for Windows listens on TCP.
        {"TCPSocket 3310\r\nTCPAddr 127.0.0.1\r\nDatabaseDirectory \"C:\\Program Files\\ClamAV\\database\"\r\n",
         {"", "C:\\Program Files\\ClamAV\\database", defaults, "3310", "127.0.0.1"}},
        {"TCPAddr ::1\nTCPSocket 3311\nTCPSocket 3312\n", {"", "", defaults, "3311", "::1"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(scan::parseClamdConf(text), expected) << text;
}

TEST(ClamdConf, TighterLimitsTakeTheLowerOfEach) {
    const scan::ScanLimits ours{300ull << 20, 1ull << 30, 10000, 17};
    const scan::ScanLimits clamds{25ull << 20, 2ull << 30, 20000, 16};
    EXPECT_EQ(scan::tighterLimits(ours, clamds), (scan::ScanLimits{25ull << 20, 1ull << 30, 10000, 16}));
    EXPECT_FALSE(scan::readClamdConf("/nonexistent/clamd.conf"));
}

}  // namespace
