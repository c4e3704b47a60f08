// KARVEN.EXE: checks one upload and tells the board how it went.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "console/console.h"
#include "processor/console_frame.h"
#include "processor/run_driver.h"
#include "processor/settings.h"
#include "printable.h"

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

karven::RunOptions optionsFromEnvironment() {
    return {.scanEveryUpload = switchedOn("KARVEN_SCAN_ALL"), .testMembersForAnsi = switchedOn("KARVEN_MEMBER_ANSI")};
}

karven::RunEnd checkUpload(const karven::UploadJob& job) {
    karven::SpawnRunner tools;
    karven::ProgressWindow window = karven::openFrame();
    karven::RunEnd end;
    {
        karven::Run run{job, karven::settings(), tools, window, optionsFromEnvironment()};
        end = karven::settleRun(karven::runSteps(run), run);
    }
    console::mouse().hide();
    karven::closeFrame();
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
    const karven::Arguments arguments = karven::readArguments(argc, argv);
    if (std::holds_alternative<karven::UsageWanted>(arguments)) return showUsage();
    if (const auto* refused = std::get_if<karven::ArgumentRefused>(&arguments)) {
        std::fprintf(stderr, "KARVEN.EXE: %s\n", refused->reason.c_str());
        return karven::EXIT_USAGE;
    }
    return report(checkUpload(std::get<karven::UploadJob>(arguments)));
}
