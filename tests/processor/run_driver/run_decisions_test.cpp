// The run's decisions in-process: which steps run in which order, and what
// each outcome makes of the status and of the upload, with a fake runner
// that records every call and answers as told.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/screen.h"
#include "processor/run_driver.h"
#include "processor/settings_block.h"

namespace {

namespace fs = std::filesystem;
using karven::Command;
using karven::ToolResult;
using Words = std::vector<std::string>;

ToolResult exited(std::int16_t status) { return {status, true, {}, {}}; }
// As one of our own tools answers: the status vouched for on the channel.
ToolResult ours(std::int16_t status) { return {status, true, {}, {}, true}; }
ToolResult notStarted() { return {-1, false, "cannot start /no/such: no such file", {}}; }
ToolResult killed() { return {-1, true, "killed by signal 9", {}}; }

// Every call as one line of words, and the answer for it by its role.
class FakeRunner final : public karven::ToolRunner {
public:
    std::vector<Words> calls;
    std::map<std::string, ToolResult> answers;  // role -> result; exited(0) otherwise
    std::function<void(const Command&)> onExtract;

    ToolResult runTool(std::string_view programPath, const Words& arguments) override {
        Words call{std::string(programPath)};
        call.insert(call.end(), arguments.begin(), arguments.end());
        calls.push_back(call);
        return answer(arguments.size() > 1 ? "tool " + arguments[1] : "tool");
    }

    ToolResult runCommand(const Command& command, int) override {
        Words call{command.program};
        call.insert(call.end(), command.arguments.begin(), command.arguments.end());
        if (command.program == "SCAN.EXE") call.push_back("in " + fs::current_path().filename().string());
        calls.push_back(call);
        if (command.arguments.size() > 1 && command.arguments[1] == "-o") {
            if (onExtract) onExtract(command);
            return answer("extract");
        }
        if (command.program == "SCAN.EXE") return answer("scan");
        return answer("command");
    }

private:
    ToolResult answer(const std::string& role) {
        const auto found = answers.find(role);
        return found == answers.end() ? exited(0) : found->second;
    }
};

class RunDecisions : public testing::Test {
protected:
    void SetUp() override {
        board_ = fs::temp_directory_path() / ("run-decisions-" + std::to_string(::getpid()));
        fs::remove_all(board_);
        fs::create_directories(board_ / "up");
        saved_ = fs::current_path();
        fs::current_path(board_);
        std::ofstream("LIST.DEL") << "*.BAT\nADS.TXT\n";
        std::ofstream("up/UPLOAD.ZIP") << "an archive";
        settings_ = karven::DEFAULT_SETTINGS;
        set(settings_.zipPath, "/bin/zip");
        set(settings_.unzipPath, "/bin/unzip");
    }
    void TearDown() override {
        fs::current_path(saved_);
        fs::remove_all(board_);
    }

    template <std::size_t N>
    static void set(karven::TextField<N>& field, std::string_view text) {
        field = {};
        text.copy(field.bytes, N - 1);
    }

    karven::RunEnd run(std::string extension = "ZIP") {
        const karven::UploadJob job{extension, "UPLOAD.ZIP", "up", "AREA.DIR"};
        karven::ProgressWindow window(screen_);
        karven::Run run{job, settings_, tools_, window, log_, options_};
        if (removeFails_) run.remove = [](const std::string&) { return false; };
        return karven::settleRun(karven::runSteps(run), run);
    }

    bool uploadThere() const { return fs::exists(board_ / "up" / "UPLOAD.ZIP"); }
    // The board folder holds only what it held before the run.
    void expectNothingLeft() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(board_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (Words{"LIST.DEL", "up"}));
    }

    fs::path board_, saved_;
    karven::SettingsBlock settings_{};
    console::Screen screen_;
    FakeRunner tools_;
    karven::RunOptions options_{};
    karven::RunLog log_;
    bool removeFails_ = false;
};

TEST_F(RunDecisions, EveryStepRunsInOrderWithItsOwnScratchAndNothingStays) {
    std::string extractedInto;
    tools_.onExtract = [&](const Command& command) {
        extractedInto = command.arguments[2];
        std::ofstream(extractedInto + "/README.TXT") << "read me";
    };
    EXPECT_EQ(run(), (karven::RunEnd{karven::EXIT_CHECKED_OK, false, ""}));
    ASSERT_EQ(tools_.calls.size(), 8u);
    EXPECT_EQ(tools_.calls[0], (Words{"/bin/zip", "up/UPLOAD.ZIP", "-d", "*.BAT"}));
    EXPECT_EQ(tools_.calls[1], (Words{"/bin/zip", "up/UPLOAD.ZIP", "-d", "ADS.TXT"}));
    EXPECT_EQ(tools_.calls[2], (Words{"/bin/unzip", "up/UPLOAD.ZIP", "-t"}));
    EXPECT_EQ(tools_.calls[3], (Words{"/bin/zip", "up/UPLOAD.ZIP", "-z"}));
    ASSERT_EQ(tools_.calls[4].size(), 3u);
    EXPECT_EQ(fs::path(tools_.calls[4][2]).filename(), "VoQ");  // the marker under the name the settings give
    EXPECT_EQ(tools_.calls[5], (Words{"/bin/zip", "up/UPLOAD.ZIP", "VOQ.ADD"}));
    EXPECT_EQ(tools_.calls[6], (Words{"/bin/unzip", "up/UPLOAD.ZIP", "-o", extractedInto}));
    EXPECT_EQ(fs::path(extractedInto).filename(), "VIRITEST");
    EXPECT_EQ(fs::path(extractedInto).parent_path(), fs::path(tools_.calls[4][2]).parent_path());
    EXPECT_EQ(tools_.calls[7], (Words{"SCAN.EXE", "/NOMEM", "/NOPAUSE", "*.*", "in VIRITEST"}));
    EXPECT_TRUE(uploadThere());
    expectNothingLeft();
    EXPECT_EQ(fs::current_path(), board_);
}

TEST_F(RunDecisions, ExtensionSelectsTheSteps) {
    struct Case {
        const char* extension;
        std::size_t calls;
    };
    // Every other upload has the members of any other archive kind played,
    // then is scanned as it stands, unless the board says not to.
    for (const bool scanEveryUpload : {true, false}) {
        options_.scanEveryUpload = scanEveryUpload;
        const std::size_t scans = scanEveryUpload ? 2 : 0;
        for (const Case& c : {Case{"zip", 8}, Case{"Zip", 8}, Case{"ZI", scans}, Case{"ZIPX", scans},
                              Case{"TXT", scans}, Case{"ans", scans}}) {
            tools_.calls.clear();
            EXPECT_EQ(run(c.extension).code, karven::EXIT_CHECKED_OK) << c.extension;
            ASSERT_EQ(tools_.calls.size(), c.calls) << c.extension;
            if (c.calls == 2) {
                EXPECT_EQ(tools_.calls[0][0], "karvunpack");
                EXPECT_EQ(tools_.calls[0][2], "-o");
                EXPECT_EQ(tools_.calls[1], (Words{"SCAN.EXE", "/NOMEM", "/NOPAUSE", "*.*", "in VIRITEST"}));
            }
        }
    }
}

// Each outcome of each acting step, with deleting on and off.
TEST_F(RunDecisions, EachOutcomeGivesItsStatusAndFate) {
    struct Case {
        const char* label;
        const char* role;
        ToolResult answer;
        int deletedStatus;  // with the delete setting on; -1: kept at keptStatus
        int keptStatus;
        std::size_t calls;  // steps stop at the first that does not pass
    };
    const Case cases[] = {
        {"damaged archive", "tool -t", exited(1), 6, 7, 3},
        {"extractor's own failure status", "tool -t", exited(2), 6, 7, 3},
        {"archive over our extractor's size limit", "tool -t", ours(3), -1, 7, 3},
        {"another extractor's 3: a severe error in the archive", "tool -t", exited(3), 6, 7, 3},
        {"our extractor's damaged archive", "tool -t", ours(1), 6, 7, 3},
        {"archiver missing for the clean", "tool -d", notStarted(), -1, 7, 1},
        {"archiver missing for the marker", "command", notStarted(), -1, 7, 5},
        {"extractor missing", "tool -t", notStarted(), -1, 7, 3},
        {"extractor killed", "tool -t", killed(), -1, 7, 3},
        {"virus found", "scan", exited(1), 8, 9, 8},
        {"another scanner's finding status", "scan", exited(5), 8, 9, 8},
        {"part not scanned", "scan", ours(2), -1, 9, 8},
        {"our scanner cannot work", "scan", ours(3), -1, 9, 8},
        {"another scanner's 2", "scan", exited(2), 8, 9, 8},
        {"another scanner's 3", "scan", exited(3), 8, 9, 8},
        {"our scanner's finding", "scan", ours(1), 8, 9, 8},
        {"scanner missing", "scan", notStarted(), -1, 9, 8},
        {"scanner killed", "scan", killed(), -1, 9, 8},
        {"extraction incomplete", "extract", exited(1), -1, 9, 8},
        {"extractor missing for the scan", "extract", notStarted(), -1, 9, 8},
    };
    for (const Case& c : cases) {
        for (const bool deleting : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (deleting ? ", deleting" : ", keeping"));
            settings_.deleteBad.set(deleting);
            settings_.deleteInfected.set(deleting);
            tools_ = FakeRunner();
            tools_.answers[c.role] = c.answer;
            std::ofstream("up/UPLOAD.ZIP") << "an archive";
            const karven::RunEnd end = run();
            const bool deleted = deleting && c.deletedStatus >= 0;
            EXPECT_EQ(end.code, deleted ? c.deletedStatus : c.keptStatus);
            EXPECT_EQ(end.uploadDeleted, deleted);
            EXPECT_EQ(uploadThere(), !deleted);
            EXPECT_FALSE(end.reason.empty());
            EXPECT_EQ(tools_.calls.size(), c.calls);
            expectNothingLeft();
        }
    }
}

TEST_F(RunDecisions, FindingWithTheExtractionIncompleteStillCounts) {
    tools_.answers["extract"] = exited(1);
    tools_.answers["scan"] = exited(1);
    EXPECT_EQ(run().code, karven::EXIT_INFECTED_DELETED);
}

TEST_F(RunDecisions, UploadThatCannotBeDeletedIsReportedKept) {
    removeFails_ = true;
    settings_.deleteBad.set(1);
    tools_.answers["tool -t"] = exited(1);
    karven::RunEnd end = run();
    EXPECT_EQ(end.code, karven::EXIT_BAD_ARCHIVE_KEPT);
    EXPECT_FALSE(end.uploadDeleted);
    EXPECT_NE(end.reason.find("could not be deleted"), std::string::npos) << end.reason;

    tools_ = FakeRunner();
    tools_.answers["scan"] = exited(1);
    end = run();
    EXPECT_EQ(end.code, karven::EXIT_INFECTED_KEPT);
    EXPECT_TRUE(uploadThere());
}

TEST_F(RunDecisions, StepsSwitchedOffAreNotRun) {
    settings_.cleanZips.set(0);
    settings_.commentZips.set(0);
    settings_.addZeroFile.set(0);
    settings_.addAdFile.set(0);
    settings_.testViruses.set(0);
    EXPECT_EQ(run().code, karven::EXIT_CHECKED_OK);
    EXPECT_EQ(tools_.calls, (std::vector<Words>{{"/bin/unzip", "up/UPLOAD.ZIP", "-t"}}));
}

TEST_F(RunDecisions, AnsiUploadsArePlayedAndJudged) {
    const karven::UploadJob job{"ANS", "ART.ANS", "up", "AREA.DIR"};
    karven::ProgressWindow window(screen_);
    for (const bool deleting : {true, false}) {
        std::ofstream("up/ART.ANS") << "\x1b[0;68;\"del *.*\";13p";
        settings_.deleteInfected.set(deleting);
        karven::Run bomb{job, settings_, tools_, window, log_};
        const karven::RunEnd end = karven::settleRun(karven::runSteps(bomb), bomb);
        EXPECT_EQ(end.code, deleting ? karven::EXIT_INFECTED_DELETED : karven::EXIT_INFECTED_KEPT);
        EXPECT_EQ(fs::exists("up/ART.ANS"), !deleting);
    }
    EXPECT_TRUE(tools_.calls.empty());
}

}  // namespace
