// KARVEN.EXE: checks one upload and tells the board how it went.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "console/console.h"
#include "printable.h"
#include "processor/console_frame.h"
#include "processor/run_driver.h"
#include "processor/run_log.h"
#include "processor/run_scratch.h"
#include "processor/settings.h"
#include "program_info.h"

namespace {

constexpr const char* USAGE_LINES[] = {
    "Usage : KARVEN.EXE [extension] [file] [directory] [path_to_data_file]",
    "",
    "",
    "[extension] = Extension of file being uploaded",
    "[file] = Full name of file",
    "[directory] = Directory file resides in",
    "[path_to_data_file] = full path to .DIR file",
    "",
    "Example : KARVEN.EXE ZIP HALBERON.ZIP f:\\xfer\\uploads f:\\halberon\\data\\area.dir",
};

constexpr const char* HELP =
    "KARVEN.EXE checks and changes one uploaded file as the settings inside it say,\n"
    "and tells the board by its exit status whether the upload passed.\n"
    "usage: KARVEN.EXE EXTENSION FILE DIRECTORY DATA-FILE\n"
    "       KARVEN.EXE --help | --version\n";

int showUsage() {
    console::screen().clearWindow();
    for (const char* line : USAGE_LINES) std::printf("%s\n", line);
    return karven::EXIT_USAGE;
}

// A board that wants the classic steps exactly says "0".
bool switchedOn(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || std::string_view(value) != "0";
}

// A host that hands its own terminal to every run keeps KARVEN off it.
bool terminalRefused() {
    const char* value = std::getenv("KARVEN_NO_TERMINAL");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

karven::RunOptions optionsFromEnvironment() {
    return {.scanEveryUpload = switchedOn("KARVEN_SCAN_ALL"), .testMembersForAnsi = switchedOn("KARVEN_MEMBER_ANSI")};
}

// Kept, changed or deleted: told by the file as it was and as it is.
const char* fateOfUpload(const karven::EntryStamp& before, const karven::EntryStamp& after, bool deleted) {
    if (deleted) return "was deleted";
    if (!after.present) return before.present ? "is gone" : "was not there";
    return before.same(after) ? "was kept as it was" : "was kept, changed";
}

// A log that cannot be written never changes the outcome.
void writeLog(const karven::RunLog& log) {
    const std::string path = karven::logPath(std::getenv("KARVEN_LOG"));
    if (path.empty()) return;
    const std::string failure = karven::appendRecord(path, log.record());
    if (!failure.empty()) std::fprintf(stderr, "KARVEN.EXE: %s\n", karv::printable(failure).c_str());
}

karven::RunEnd checkUpload(const karven::UploadJob& job) {
    karven::RunLog log;
    log.started(job);
    const karven::EntryStamp before = karven::entryStamp(karven::archivePath(job));
    karven::SpawnRunner spawn;
    karven::LoggingRunner tools(spawn, log);
    karven::ProgressWindow window = karven::openFrame();
    karven::RunEnd end;
    {
        karven::Run run{job, karven::settings(), tools, window, log, optionsFromEnvironment()};
        end = karven::settleRun(karven::runSteps(run), run);
    }
    console::mouse().hide();
    karven::closeFrame();
    log.ended(end.code, fateOfUpload(before, karven::entryStamp(karven::archivePath(job)), end.uploadDeleted));
    for (const std::string& note : log.notes()) std::fprintf(stderr, "KARVEN.EXE: %s\n", karv::printable(note).c_str());
    writeLog(log);
    return end;
}

int report(const karven::RunEnd& end) {
    // Reasons name the upload and its members: shown, never obeyed.
    if (!end.reason.empty()) std::fprintf(stderr, "KARVEN.EXE: %s\n", karv::printable(end.reason).c_str());
    if (end.code != karven::EXIT_CHECKED_OK) {
        std::printf("\nError, returned error level #%d\n", static_cast<int>(end.code));
    } else {
        std::printf("\nEverything checked out Ok\n");
    }
    return end.code;
}

}  // namespace

int main(int argc, char** argv) {
    if (karv::answeredInfoCall(argc, argv, "KARVEN.EXE", HELP)) return 0;
    if (terminalRefused()) console::refuseTerminal();
    const karven::Arguments arguments = karven::readArguments(argc, argv);
    if (std::holds_alternative<karven::UsageWanted>(arguments)) return showUsage();
    if (const auto* refused = std::get_if<karven::ArgumentRefused>(&arguments)) {
        std::fprintf(stderr, "KARVEN.EXE: %s\n", refused->reason.c_str());
        return karven::EXIT_USAGE;
    }
    return report(checkUpload(std::get<karven::UploadJob>(arguments)));
}
