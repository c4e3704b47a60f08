#include "processor/run_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "ascii_case.h"
#include "command_words.h"
#include "processor/steps.h"
#include "regular_file.h"

namespace karven {

namespace {

struct Step {
    bool enabled;
    std::string_view name;  // for the log
    StepOutcome (*run)(Run&);
};

StepOutcome runInOrder(Run& run, std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
        if (!step.enabled) continue;
        run.log.stepStarted(step.name);
        StepOutcome outcome = step.run(run);
        run.log.stepEnded(outcome);
        if (!outcome.ok()) return outcome;
    }
    return StepOutcome::passed();
}

StepOutcome runArchiveSteps(Run& run) {
    const SettingsBlock& s = run.settings;
    return runInOrder(run, {
                               {s.cleanZips.isYes(), "clean", cleanStep},
                               {s.testIntegrity.isYes(), "test", testStep},
                               {s.commentZips.isYes(), "comment", commentStep},
                               {s.addZeroFile.isYes(), "marker", zeroFileStep},
                               {s.addAdFile.isYes(), "advertisement", adFileStep},
                               {s.testViruses.isYes(), "virus scan", virusScanStep},
                           });
}

bool isZip(const UploadJob& job) noexcept { return karv::equalsIgnoringAsciiCase(job.extension, "ZIP"); }

// No step, nor any tool it starts, is handed what is not the upload
// folder's own file: a link would lead them elsewhere, a FIFO or a device
// would hold them for ever. A missing upload goes on as the steps say.
std::optional<StepOutcome> notAnUploadFile(const Run& run) {
    const karv::RegularFile upload = karv::openRegularFile(AT_FDCWD, archivePath(run.job));
    if (upload || upload.missing()) return std::nullopt;
    std::string why = run.job.fileName + ": not checked, " + upload.why;
    if (isZip(run.job) && run.settings.testIntegrity.isYes()) return StepOutcome::notTested(std::move(why));
    return StepOutcome::notScanned(std::move(why));
}

bool isAnsiExtension(std::string_view extension) noexcept {
    return karv::equalsIgnoringAsciiCase(extension, "ANS") || karv::equalsIgnoringAsciiCase(extension, "QUB");
}

// Where deleting is up to the settings, the status that each fate gives.
struct Fate {
    bool deleteIt;
    ExitCode deleted;
    ExitCode kept;
};

Fate fateOf(Verdict verdict, const SettingsBlock& s) noexcept {
    switch (verdict) {
    case Verdict::Passed:
        return {false, EXIT_CHECKED_OK, EXIT_CHECKED_OK};
    case Verdict::Damaged:
        return {s.deleteBad.isYes(), EXIT_BAD_ARCHIVE_DELETED, EXIT_BAD_ARCHIVE_KEPT};
    case Verdict::Infected:
        return {s.deleteInfected.isYes(), EXIT_INFECTED_DELETED, EXIT_INFECTED_KEPT};
    case Verdict::NotTested:
        return {false, EXIT_BAD_ARCHIVE_KEPT, EXIT_BAD_ARCHIVE_KEPT};
    case Verdict::NotScanned:
        return {false, EXIT_INFECTED_KEPT, EXIT_INFECTED_KEPT};
    }
    return {false, EXIT_INFECTED_KEPT, EXIT_INFECTED_KEPT};
}

}  // namespace

std::string archivePath(const UploadJob& job) {
    std::string path = job.directory;
    if (path.empty() || PATH_SEPARATORS.find(path.back()) == std::string_view::npos) path += PATH_SEPARATORS.front();
    path += job.fileName;
    return path;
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

Arguments readArguments(int argc, char** argv) {
    if (argc != 5) return UsageWanted{};
    if (!karv::wordsArrivedWhole(argc, argv)) {
        return ArgumentRefused{
            "a word of the command line is not in this system's code page, so the file it names "
            "cannot be told (Windows 10 1903 or later hands every name over as given)"};
    }
    UploadJob job{argv[1], argv[2], argv[3], argv[4]};
    if (auto reason = argumentTooLong(job)) return ArgumentRefused{std::move(*reason)};
    return job;
}

StepOutcome runSteps(Run& run) {
    const UploadJob& job = run.job;
    if (auto refused = notAnUploadFile(run)) return *refused;
    if (isZip(job)) return runArchiveSteps(run);
    // Bytes that no step above reads are scanned as they stand.
    const bool scanUpload = run.settings.testViruses.isYes() && run.options.scanEveryUpload;
    if (isAnsiExtension(job.extension)) {
        return runInOrder(
            run, {{run.settings.testAnsi.isYes(), "ANSI test", ansiTest}, {scanUpload, "virus scan", uploadScanStep}});
    }
    return runInOrder(run, {{scanUpload, "virus scan", uploadScanStep}});
}

RunEnd settleRun(const StepOutcome& outcome, Run& run) {
    const Fate fate = fateOf(outcome.verdict, run.settings);
    if (!fate.deleteIt) return {fate.kept, false, outcome.reason};
    if (run.remove(archivePath(run.job))) return {fate.deleted, true, outcome.reason};
    return {fate.kept, false, outcome.reason + "; the upload could not be deleted"};
}

}  // namespace karven
