#include "processor/run_driver.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "processor/console_frame.h"
#include "processor/settings.h"
#include "processor/steps.h"

namespace karven {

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

[[noreturn]] void showUsage() {
    console::screen().clearWindow();
    for (const char* line : USAGE_LINES) std::printf("%s\n", line);
    std::fflush(stdout);
    std::exit(EXIT_USAGE);
}

[[noreturn]] void refuseArguments(const std::string& reason) {
    std::fprintf(stderr, "KARVEN.EXE: %s\n", reason.c_str());
    std::exit(EXIT_USAGE);
}

char lowerLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void runArchiveSteps() {
    const SettingsBlock& s = settings();
    if (s.cleanZips.isYes()) cleanStep();
    if (s.testIntegrity.isYes()) testStep();
    if (s.commentZips.isYes()) commentStep();
    if (s.addZeroFile.isYes()) zeroFileStep();
    if (s.addAdFile.isYes()) adFileStep();
    if (s.testViruses.isYes()) virusScanStep();
}

}  // namespace

UploadJob& job() noexcept {
    static UploadJob theJob;
    return theJob;
}

std::string archivePath() {
    const UploadJob& j = job();
    std::string path = j.directory;
    if (path.empty() || path.back() != '/') path += '/';
    path += j.fileName;
    return path;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerLetter(a[i]) != lowerLetter(b[i])) return false;
    }
    return true;
}

std::optional<std::string> argumentTooLong(const UploadJob& arguments) {
    // Names are never cut: a cut name would name another file.
    constexpr std::size_t LONGEST_PATH = PATH_MAX - 1;
    if (arguments.fileName.size() > NAME_MAX) {
        return "the file name is longer than " + std::to_string(NAME_MAX) + " bytes";
    }
    if (arguments.directory.size() > LONGEST_PATH) {
        return "the directory is longer than " + std::to_string(LONGEST_PATH) + " bytes";
    }
    if (arguments.dataFilePath.size() > LONGEST_PATH) {
        return "the data file path is longer than " + std::to_string(LONGEST_PATH) + " bytes";
    }
    if (arguments.directory.size() + 1 + arguments.fileName.size() > LONGEST_PATH) {
        return "the upload's full path is longer than " + std::to_string(LONGEST_PATH) + " bytes";
    }
    return std::nullopt;
}

void runProcessor(int argc, char** argv) {
    if (argc != 5) showUsage();
    UploadJob& j = job();
    j = {argv[1], argv[2], argv[3], argv[4]};
    if (const auto reason = argumentTooLong(j)) refuseArguments(*reason);

    openFrame();
    if (sameNameIgnoringCase(j.extension, "ZIP")) runArchiveSteps();
    if ((sameNameIgnoringCase(j.extension, "ANS") || sameNameIgnoringCase(j.extension, "QUB")) &&
        settings().testAnsi.isYes()) {
        ansiTest();
    }
    finishRun(EXIT_CHECKED_OK);
}

void finishRun(ExitCode code) {
    console::mouse().hide();
    closeFrame();
    if (code != EXIT_CHECKED_OK) {
        std::printf("\nError, returned error level #%d\n", static_cast<int>(code));
    } else {
        std::printf("\nEverything checked out Ok\n");
    }
    std::fflush(stdout);
    std::exit(code);
}

void finishRunAfterFinding(bool deleteIt, ExitCode deletedCode, ExitCode keptCode) {
    if (deleteIt && (::unlink(archivePath().c_str()) == 0 || errno == ENOENT)) finishRun(deletedCode);
    finishRun(keptCode);
}

}  // namespace karven
