#include "processor/tool_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using karven::Command;
using karven::Redirection;
using karven::ToolResult;
using Words = std::vector<std::string>;

// Upload names a shell would act on; to the runner each is one word.
const Words HOSTILE_NAMES = {
    "a b;touch PWNED.zip",
    "x>y.zip",
    "$(touch PWNED).zip",
    "`touch PWNED`.zip",
    "'q\".zip",
    "-d.zip",
    "a|b&c(d).zip",
    "<in.zip",
    "*.*",
    "",
};

// ---- the commands of the steps, as words --------------------------------

TEST(StepCommands, AreTheWordsOfTheirFormats) {
    EXPECT_EQ(karven::commentCommand("/bin/zip", "/up/A.ZIP", "COMMENT.TXT"),
              (Command{"/bin/zip", {"/up/A.ZIP", "-z"}, "COMMENT.TXT", "NUL"}));
    EXPECT_EQ(karven::addFileCommand("/bin/zip", "/up/A.ZIP", "VoQ"),
              (Command{"/bin/zip", {"/up/A.ZIP", "VoQ"}, std::nullopt, "NUL"}));
    EXPECT_EQ(karven::extractCommand("/bin/unzip", "/up/A.ZIP", ".run/VIRITEST"),
              (Command{"/bin/unzip", {"/up/A.ZIP", "-o", ".run/VIRITEST"}, std::nullopt, "NUL"}));
    EXPECT_EQ(karven::scanCommand(), (Command{"SCAN.EXE", {"/NOMEM", "/NOPAUSE", "*.*"}, std::nullopt, std::nullopt}));
    EXPECT_EQ(karven::unpackCommand("/up/A.TGZ", ".run/VIRITEST"),
              (Command{"karvunpack", {"/up/A.TGZ", "-o", ".run/VIRITEST"}, std::nullopt, "NUL"}));
}

TEST(StepCommands, OutsideTextStaysOneArgument) {
    for (const std::string& name : HOSTILE_NAMES) {
        const std::string path = "up dir/" + name;
        const karven::CommandPlan plan =
            karven::planCommand(karven::commentCommand("zip", path, "COMMENT.TXT"), "/usr/bin");
        EXPECT_EQ(plan.argv, (Words{"zip", path, "-z"})) << name;
        EXPECT_EQ(plan.input, (Redirection{false, "COMMENT.TXT"})) << name;
        EXPECT_EQ(plan.output, (Redirection{true, {}})) << name;
        EXPECT_EQ(karven::planCommand(karven::addFileCommand("zip", path, "VOQ.ADD"), "/usr/bin").argv,
                  (Words{"zip", path, "VOQ.ADD"}))
            << name;
    }
}

TEST(CommandPlan, NulInAnyCaseIsTheNullDeviceAndOtherWordsAreFiles) {
    const auto redirect = [](const char* input, const char* output) {
        return karven::planCommand({"/p", {}, input, output}, std::nullopt);
    };
    EXPECT_EQ(redirect("nul", "Nul").input, (Redirection{true, {}}));
    EXPECT_EQ(redirect("nul", "Nul").output, (Redirection{true, {}}));
    EXPECT_EQ(redirect("NUL.TXT", "NULL").input, (Redirection{false, "NUL.TXT"}));
    EXPECT_EQ(redirect("NUL.TXT", "NULL").output, (Redirection{false, "NULL"}));
    const karven::CommandPlan plain = karven::planCommand({"/p", {"a"}, std::nullopt, std::nullopt}, std::nullopt);
    EXPECT_FALSE(plain.input);
    EXPECT_FALSE(plain.output);
    EXPECT_EQ(plain.argv, (Words{"/p", "a"}));
}

// ---- which files are tried ----------------------------------------------

struct CandidateCase {
    const char* label;
    std::string program;
    std::optional<std::string> searchPath;
    Words candidates;
};

class Candidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(Candidates, InOrder) {
    const CandidateCase& c = GetParam();
    const std::optional<std::string_view> searchPath =
        c.searchPath ? std::optional<std::string_view>(*c.searchPath) : std::nullopt;
    EXPECT_EQ(karven::searchCandidates(c.program, searchPath), c.candidates);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Candidates,
    ::testing::Values(
        CandidateCase{"PathWithoutExtension",
                      "/opt/zip/karvzip",
                      "/usr/bin",
                      {"/opt/zip/karvzip", "/opt/zip/karvzip.COM", "/opt/zip/karvzip.EXE"}},
        CandidateCase{"PathWithExtension", "bin/SCAN.EXE", "/usr/bin", {"bin/SCAN.EXE"}},
        CandidateCase{"DotInTheFolderOnly", "/a.b/zip", std::nullopt, {"/a.b/zip", "/a.b/zip.COM", "/a.b/zip.EXE"}},
        CandidateCase{"HiddenFileHasNoExtension", "./.zip", std::nullopt, {"./.zip", "./.zip.COM", "./.zip.EXE"}},
        CandidateCase{"WordOnAbsoluteEntriesOnly",
                      "SCAN.EXE",
                      ":.:bin::/opt/scan/:/usr/bin",
                      {"/opt/scan/SCAN.EXE", "/usr/bin/SCAN.EXE"}},
        CandidateCase{"WordWithoutExtension", "karvzip", "/a", {"/a/karvzip", "/a/karvzip.COM", "/a/karvzip.EXE"}},
        CandidateCase{"NoPathNoSearch", "SCAN.EXE", std::nullopt, {}},
        CandidateCase{"OnlyRelativeEntries", "SCAN.EXE", ".:..:", {}},
        CandidateCase{"EmptyProgram", "", "/usr/bin", {}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- starting programs ----------------------------------------------------

void PrintTo(const CandidateCase& c, std::ostream* out) { *out << c.label; }

struct ProbeReport {
    std::string runningFile;
    std::string output;  // "null" or "other"
    std::string input;
    Words argv;
};

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/karven-runner-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        report_ = dir_ / "report";
        ::setenv("PROBE_REPORT", report_.c_str(), 1);
        if (const char* path = std::getenv("PATH")) savedPath_ = path;
        startDirectory_ = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(startDirectory_);
        ::setenv("PATH", savedPath_.c_str(), 1);
        for (const char* name : {"PROBE_REPORT", "PROBE_EXIT", "PROBE_SIGNAL", "PROBE_READ_STDIN", "PROBE_ANSWER"}) {
            ::unsetenv(name);
        }
        fs::remove_all(dir_);
    }

    // A copy of the probe under another name, so the report tells which ran.
    fs::path probeCopy(const fs::path& path) {
        fs::create_directories(path.parent_path());
        fs::copy_file(RUNNER_PROBE, path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    std::optional<ProbeReport> report() {
        std::ifstream in(report_, std::ios::binary);
        if (!in) return std::nullopt;
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        Words fields;
        for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
            fields.push_back(text.substr(start, end - start));
        }
        if (fields.size() < 3) return std::nullopt;
        return ProbeReport{fields[0], fields[1], fields[2], Words(fields.begin() + 3, fields.end())};
    }

    static std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
    fs::path report_;
    std::string savedPath_;
    fs::path startDirectory_;
};

TEST_F(Runner, ToolGetsAnEmptyProgramNameTheArgumentsAsGivenAndNoOutput) {
    fs::current_path(dir_);
    Words arguments = HOSTILE_NAMES;
    arguments.push_back("-d");
    EXPECT_EQ(karven::runTool(RUNNER_PROBE, arguments), 0);
    const auto got = report();
    ASSERT_TRUE(got);
    Words expected{""};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(got->argv, expected);
    EXPECT_EQ(got->output, "null");
    EXPECT_EQ(got->runningFile, fs::canonical(RUNNER_PROBE).string());
    // Nothing the names say was carried out.
    EXPECT_FALSE(fs::exists("PWNED") || fs::exists("PWNED.zip") || fs::exists("y.zip"));
}

TEST_F(Runner, StatusIsTheExitStatusOrMinusOne) {
    for (const char* status : {"0", "1", "7", "255"}) {
        ::setenv("PROBE_EXIT", status, 1);
        EXPECT_EQ(karven::runTool(RUNNER_PROBE, {}), std::atoi(status));
        EXPECT_EQ(karven::runCommand({RUNNER_PROBE, {}, std::nullopt, std::nullopt}), std::atoi(status));
    }
    ::setenv("PROBE_SIGNAL", "15", 1);
    EXPECT_EQ(karven::runTool(RUNNER_PROBE, {}), -1);
    EXPECT_EQ(karven::runCommand({RUNNER_PROBE, {}, std::nullopt, std::nullopt}), -1);
}

// Only a program that answers on the channel it was handed, with its
// secret and the status it ends with, is taken for one of ours; a channel
// named by whoever started this process is never passed on.
TEST_F(Runner, AStatusIsVouchedForOnlyOnTheChannelItWasHanded) {
    int outer[2];
    ASSERT_EQ(::pipe2(outer, O_CLOEXEC), 0);
    const std::string outerChannel = std::to_string(outer[1]) + ":0123456789abcdef0123456789abcdef";
    ::setenv("KARVEN_STATUS_CHANNEL", outerChannel.c_str(), 1);
    struct Case {
        const char* answer;
        const char* status;
        bool vouched;
    };
    for (const Case& c : {Case{"own", "3", true}, Case{"own", "0", true}, Case{"early", "3", true},
                          Case{"", "3", false}, Case{"other", "3", false}, Case{"blind", "3", false}}) {
        SCOPED_TRACE(std::string(c.answer) + " " + c.status);
        ::setenv("PROBE_ANSWER", c.answer, 1);
        ::setenv("PROBE_EXIT", c.status, 1);
        const ToolResult tool = karven::spawnTool(RUNNER_PROBE, {});
        const ToolResult command = karven::spawnCommand({RUNNER_PROBE, {}, std::nullopt, std::nullopt}, -1);
        for (const ToolResult& result : {tool, command}) {
            EXPECT_EQ(result.status, std::atoi(c.status));
            EXPECT_EQ(result.vouched, c.vouched);
        }
    }
    ::unsetenv("KARVEN_STATUS_CHANNEL");
    ::close(outer[1]);
    char byte;
    EXPECT_EQ(::read(outer[0], &byte, 1), 0);  // nothing ever reached the outer channel
    ::close(outer[0]);
}

TEST_F(Runner, ToolThatCannotStartIsMinusOne) {
    const fs::path plainFile = dir_ / "notes.txt";
    std::ofstream(plainFile) << "not a program\n";
    fs::permissions(plainFile, fs::perms::owner_all);
    EXPECT_EQ(karven::runTool((dir_ / "missing").string(), {}), -1);
    EXPECT_EQ(karven::runTool(plainFile.string(), {}), -1);
    EXPECT_EQ(karven::runTool(dir_.string(), {}), -1);
    // Never looked up on PATH.
    ::setenv("PATH", fs::path(RUNNER_PROBE).parent_path().c_str(), 1);
    EXPECT_EQ(karven::runTool(fs::path(RUNNER_PROBE).filename().string(), {}), -1);
    EXPECT_FALSE(report());
}

TEST_F(Runner, ComThenExeAreTriedOnlyWhenThePathHasNoExtensionAndNoFile) {
    const fs::path program = dir_ / "PKZIP";
    const fs::path exe = probeCopy(dir_ / "PKZIP.EXE");
    EXPECT_EQ(karven::runTool(program.string(), {}), 0);
    EXPECT_EQ(report()->runningFile, exe);

    const fs::path com = probeCopy(dir_ / "PKZIP.COM");
    EXPECT_EQ(karven::runCommand({program.string(), {}, std::nullopt, std::nullopt}), 0);
    EXPECT_EQ(report()->runningFile, com);

    probeCopy(program);
    EXPECT_EQ(karven::runTool(program.string(), {}), 0);
    EXPECT_EQ(report()->runningFile, program);

    probeCopy(dir_ / "ZIP.BIN.EXE");
    EXPECT_EQ(karven::runTool((dir_ / "ZIP.BIN").string(), {}), -1);
}

TEST_F(Runner, NoNullDeviceSaysSoAndStartsTheToolAllTheSame) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    rlimit few = saved;
    few.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    const std::int16_t status = karven::runTool(RUNNER_PROBE, {"x"});
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error.find("error redirecting stdout\n"), 0u) << error;
    EXPECT_EQ(output, "probe output\n");
    ASSERT_TRUE(report());
    EXPECT_EQ(report()->argv, (Words{"", "x"}));
}

TEST_F(Runner, CommandFindsItsProgramOnAbsolutePathEntriesOnly) {
    // The current directory holds the uploader's files: never run from there.
    fs::current_path(dir_);
    probeCopy(dir_ / "SCAN.EXE");
    probeCopy(dir_ / "bin" / "SCAN.EXE");
    const fs::path installed = probeCopy(dir_ / "installed" / "SCAN.EXE");
    ::setenv("PATH", (":.:bin::" + (dir_ / "empty").string() + ":" + (dir_ / "installed").string()).c_str(), 1);
    EXPECT_EQ(karven::runCommand(karven::scanCommand(), -1), 0);
    const auto got = report();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->runningFile, installed);
    EXPECT_EQ(got->argv, (Words{"SCAN.EXE", "/NOMEM", "/NOPAUSE", "*.*"}));

    fs::remove(installed);
    fs::remove(report_);
    EXPECT_EQ(karven::runCommand(karven::scanCommand(), -1), -1);
    ::unsetenv("PATH");
    EXPECT_EQ(karven::runCommand(karven::scanCommand(), -1), -1);
    EXPECT_FALSE(report());
}

TEST_F(Runner, CommandReadsItsInputFileAndWritesItsOutputFile) {
    fs::current_path(dir_);
    const std::string comment = "A comment \xDB\xB1\r\n\x1A with CP437 bytes \x01\xFF";
    std::ofstream("COMMENT.TXT", std::ios::binary) << comment;
    ::setenv("PROBE_READ_STDIN", "1", 1);
    EXPECT_EQ(karven::runCommand({RUNNER_PROBE, {}, "COMMENT.TXT", "out put"}), 0);
    EXPECT_EQ(report()->input, comment);
    EXPECT_EQ(report()->output, "other");
    EXPECT_EQ(readFile(dir_ / "out put"), "probe output\n");

    EXPECT_EQ(karven::runCommand({RUNNER_PROBE, {}, "nul", "NUL"}), 0);
    EXPECT_EQ(report()->input, "");
    EXPECT_EQ(report()->output, "null");
    EXPECT_FALSE(fs::exists(dir_ / "NUL") || fs::exists(dir_ / "nul"));
}

TEST_F(Runner, MissingInputFileFailsTheCommandBeforeItStarts) {
    fs::current_path(dir_);
    EXPECT_EQ(karven::runCommand({RUNNER_PROBE, {}, "NO-SUCH.TXT", "out"}), 1);
    EXPECT_EQ(karven::runCommand({RUNNER_PROBE, {}, std::nullopt, "no-such-dir/out"}), 1);
    EXPECT_FALSE(report());
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// Everything left in a pipe whose writing end is closed; closes it.
std::string readToEnd(int fd) {
    std::string all;
    char chunk[256];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    return all;
}

TEST_F(Runner, ConsoleGetsWhatTheCommandDoesNotRedirect) {
    int console[2];
    ASSERT_EQ(::pipe(console), 0);
    EXPECT_EQ(karven::runCommand({RUNNER_PROBE, {}, std::nullopt, std::nullopt}, console[1]), 0);
    EXPECT_EQ(report()->output, "other");
    EXPECT_EQ(karven::runCommand({RUNNER_PROBE, {}, std::nullopt, "NUL"}, console[1]), 0);
    EXPECT_EQ(report()->output, "null");
    ::close(console[1]);
    const std::string shown = readToEnd(console[0]);
    EXPECT_EQ(shown, "probe output\nprobe error\nprobe error\n");
}

TEST_F(Runner, WithoutConsoleUnredirectedOutputIsKeptButShownNowhere) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const karven::ToolResult result =
        karven::SpawnRunner().runCommand({RUNNER_PROBE, {}, std::nullopt, std::nullopt}, -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe error\n");  // this process's own error stream
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "probe output\nprobe error\n");
}

TEST_F(Runner, WhatAToolShowsIsKeptForTheLogAsItPassesOn) {
    int console[2];
    ASSERT_EQ(::pipe(console), 0);
    const karven::ToolResult result =
        karven::SpawnRunner().runCommand({RUNNER_PROBE, {}, std::nullopt, std::nullopt}, console[1]);
    ::close(console[1]);
    const std::string shown = readToEnd(console[0]);
    EXPECT_EQ(shown, "probe output\nprobe error\n");
    EXPECT_EQ(result.output, shown);
    // A tool's own call keeps its error stream for the log; its output stays discarded.
    testing::internal::CaptureStderr();
    const karven::ToolResult tool = karven::SpawnRunner().runTool(RUNNER_PROBE, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe error\n");
    EXPECT_EQ(tool.output, "probe error\n");
}

}  // namespace
