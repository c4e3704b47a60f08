// karven-recheck: checks every stored upload of a file base again, as
// KARVEN.EXE checks a new one, and reports each file as one JSON line.
// Status 0 when every file is clean, 1 when any has a finding or is
// damaged, 2 when any could not be checked (or nothing could be).
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "clamd_pool.h"
#include "content_scanner.h"
#include "engine_scanner.h"
#include "file_check.h"
#include "file_walk.h"
#include "options.h"
#include "own_file.h"
#include "printable.h"
#include "program_info.h"
#include "progress.h"
#include "quarantine.h"
#include "record.h"
#include "report_file.h"
#include "run_temporary_folder.h"
#include "state_file.h"
#include "worker_pool.h"

namespace {

using namespace recheck;
using Clock = std::chrono::steady_clock;

constexpr const char* PROGRAM = "karven-recheck";
constexpr auto LIVE_REDRAW = std::chrono::milliseconds(100);
constexpr auto PLAIN_LINE_EVERY = std::chrono::seconds(10);

enum ExitStatus { EXIT_CLEAN = 0, EXIT_FOUND = 1, EXIT_NOT_CHECKED = 2 };

void warn(const std::string& message) { std::fprintf(stderr, "%s: %s\n", PROGRAM, karv::printable(message).c_str()); }

// Nothing more can be checked: the status says so.
int stopped(const std::string& message) {
    warn(message);
    return EXIT_NOT_CHECKED;
}

unsigned processorsWeMayUse() {
    cpu_set_t usable;
    if (::sched_getaffinity(0, sizeof usable, &usable) != 0) return 1;
    return static_cast<unsigned>(std::max(CPU_COUNT(&usable), 1));
}

struct ChosenScanner {
    std::unique_ptr<scan::Scanner> scanner;
    std::string signatureVersion;
    scan::ScanLimits limits;
    unsigned clamdThreads = 0;
};

// Each worker tests, hashes, unpacks and plays a file between its scans: with
// no more workers than clamd's threads, those threads wait; with half as many
// again, a file is always ready for each (bench/recheck).
unsigned defaultJobs(const ChosenScanner& chosen) {
    const unsigned keepingClamdBusy = chosen.clamdThreads + chosen.clamdThreads / 2;
    return std::min(std::max(processorsWeMayUse(), keepingClamdBusy), MOST_JOBS);
}

const char* environmentSetting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The engine in this process or the clamds, inside the content scanning
// SCAN.EXE does, with its limits (the same KARVEN_SCAN_* settings).
karv::Outcome<ChosenScanner> chooseScanner(const Options& options) {
    using Chosen = karv::Outcome<ChosenScanner>;
    const karv::Outcome<scan::ScanLimits> limits = scan::limitsFromSettings(environmentSetting);
    if (!limits) return Chosen::failure(limits.error);
    ChosenScanner chosen;
    if (!options.clamds.empty()) {
        const char* confSetting = environmentSetting("KARVEN_CLAMD_CONF");
        karv::Outcome<ClamdPool> pool = connectClamdPool(
            options.clamds, *limits.value, scan::findSystemClamd(confSetting != nullptr ? confSetting : ""));
        if (!pool) return Chosen::failure(pool.error);
        for (const std::string& reason : pool.value->unreachable) warn("left out: " + reason);
        chosen = {std::move(pool.value->scanner), "clamd " + pool.value->signatureVersion, *limits.value,
                  pool.value->threads};
    } else {
        const char* fromEnvironment = environmentSetting("KARVEN_SIGNATURES");
        const std::string directory = options.signatures ? *options.signatures
                                      : fromEnvironment  ? fromEnvironment
                                                         : scan::systemDatabaseDirectory();
        karv::Outcome<scan::LoadedEngine> engine = scan::loadEngineWithVersion(directory, *limits.value);
        if (!engine) return Chosen::failure(engine.error);
        chosen = {std::move(engine.value->scanner),
                  "libclamav database " + std::to_string(engine.value->databaseVersion) + ", " +
                      std::to_string(engine.value->signatures) + " signatures",
                  *limits.value, 0};
    }
    chosen.scanner = scan::scanByContent(std::move(chosen.scanner), *limits.value, scan::engineOpensRar());
    return Chosen::success(std::move(chosen));
}

// Where the progress goes: a live line on a terminal, a plain line now and then otherwise.
class ProgressDisplay {
public:
    explicit ProgressDisplay(bool quiet) : quiet_(quiet), live_(::isatty(STDERR_FILENO) == 1) {}

    void update(const Progress& progress, bool last = false) {
        if (quiet_) return;
        const auto now = Clock::now();
        if (!last && now - lastShown_ < (live_ ? LIVE_REDRAW : PLAIN_LINE_EVERY)) return;
        lastShown_ = now;
        std::string line = progressLine(progress);
        if (live_) {
            winsize size{};
            if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
                line.resize(size.ws_col - 1u);
            std::fprintf(stderr, "\r%s\x1b[K%s", line.c_str(), last ? "\n" : "");
        } else {
            std::fprintf(stderr, "%s: %s\n", PROGRAM, line.c_str());
        }
        std::fflush(stderr);
    }

private:
    bool quiet_;
    bool live_;
    Clock::time_point lastShown_ = Clock::now();
};

ExitStatus statusOf(const Summary& summary) {
    const auto count = [&](Outcome outcome) { return summary.counts[static_cast<std::size_t>(outcome)]; };
    // A finding is the answer that matters even when other files were not checked.
    if (count(Outcome::finding) > 0 || count(Outcome::damaged) > 0) return EXIT_FOUND;
    if (count(Outcome::notChecked) > 0 || summary.unreadableFolders > 0) return EXIT_NOT_CHECKED;
    return EXIT_CLEAN;
}

// A quarantine that is a folder to be checked (by another name, through a
// link, a bind mount) would hold all it holds out of the walk: nothing would
// be checked. One inside a checked folder is left out of the walk.
karv::Status apartFromTheChecked(const std::string& quarantine, FileIdentity identity, const Options& options) {
    for (const std::string& folder : options.folders) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == identity.device &&
            info.st_ino == identity.inode)
            return karv::Status::failure("the quarantine folder " + quarantine + " is " + folder +
                                         ", which is to be checked; name one outside it, or inside it (it is then "
                                         "left out)");
    }
    return karv::Status::success();
}

// A quarantine there already is looked at before the report is made; one
// made later is new, and no folder being checked.
karv::Status quarantineThereApart(const Options& options) {
    struct stat there {};
    if (!options.quarantine || ::stat(options.quarantine->c_str(), &there) != 0) return karv::Status::success();
    return apartFromTheChecked(*options.quarantine, {there.st_dev, there.st_ino}, options);
}

// The paths an interrupted run recorded already, counted in the summary.
std::set<std::string> countEarlierRecords(const ReportFile& report, Summary& summary) {
    std::set<std::string> recorded;
    for (const FileRecord& earlier : report.earlier()) {
        if (!recorded.insert(earlier.path).second) continue;
        ++summary.counts[static_cast<std::size_t>(earlier.outcome)];
        ++summary.earlier;
    }
    return recorded;
}

// What is neither recorded already nor clean and unchanged since the last
// run, the largest first: no thread is then left with a big file at the end.
std::vector<Candidate> filesToCheck(const Walk& walk, const std::set<std::string>& recorded, const CheckState& oldState,
                                    CheckState& newState, Summary& summary) {
    std::vector<Candidate> toCheck;
    for (const Candidate& file : walk.files) {
        if (recorded.contains(file.path)) continue;
        if (oldState.unchangedAndClean(file, newState.signatureVersion)) {
            ++summary.unchanged;
            newState.clean[file.path] = stateOf(file);
            continue;
        }
        toCheck.push_back(file);
    }
    std::ranges::stable_sort(toCheck, std::greater{}, &Candidate::size);
    return toCheck;
}

// The whole run, once the call is understood.
int recheckFileBase(const Options& options) {
    karv::Outcome<ChosenScanner> chosenScanner = chooseScanner(options);
    if (!chosenScanner) return stopped(chosenScanner.error);
    ChosenScanner& chosen = *chosenScanner.value;
    // Everything the run will write to is looked at before any of it is written.
    if (options.report && options.state && sameEntry(*options.report, *options.state))
        return stopped("the report and the state are one file, " + *options.state + "; name two");
    CheckState oldState, newState{chosen.signatureVersion, {}};
    if (options.state) {
        karv::Outcome<CheckState> loaded = loadState(*options.state);
        if (!loaded) return stopped(loaded.error);
        oldState = std::move(*loaded.value);
    }
    if (karv::Status apart = quarantineThereApart(options); !apart.ok()) return stopped(apart.error);
    karv::Outcome<ReportFile> opened = options.report
                                           ? ReportFile::open(*options.report)
                                           : karv::Outcome<ReportFile>::success(ReportFile::standardOutput());
    if (!opened) return stopped(opened.error);
    ReportFile& report = *opened.value;
    std::optional<Quarantine> quarantine;
    std::vector<FileIdentity> notEntered;
    if (options.quarantine) {
        karv::Outcome<Quarantine> made = Quarantine::open(*options.quarantine);
        if (!made) return stopped(made.error);
        if (karv::Status apart = apartFromTheChecked(*options.quarantine, made.value->identity(), options); !apart.ok())
            return stopped(apart.error);
        quarantine = std::move(*made.value);
        notEntered.push_back(quarantine->identity());
    }
    if (report.cutTornLine()) warn("the report's last line was not a whole record; its file is checked again");

    karv::Outcome<karv::RunTemporaryFolder> madeTemporaries = karv::RunTemporaryFolder::make(PROGRAM);
    if (!madeTemporaries) return stopped(madeTemporaries.error);
    const karv::RunTemporaryFolder& temporaries = *madeTemporaries.value;

    const Clock::time_point start = Clock::now();
    const Walk walk = walkFileBase(options.folders, notEntered,
                                   options.zipAnsQubOnly ? WalkKinds::zipAnsQubOnly : WalkKinds::everyFile);
    for (const std::string& problem : walk.problems) warn(problem);

    Summary summary;
    summary.unreadableFolders = walk.problems.size();
    const std::set<std::string> recorded = countEarlierRecords(report, summary);
    std::vector<Candidate> toCheck = filesToCheck(walk, recorded, oldState, newState, summary);
    Progress progress;
    progress.filesTotal = toCheck.size();
    for (const Candidate& file : toCheck) progress.bytesTotal += file.size;

    ProgressDisplay display(options.quiet);
    std::string writeFailure;
    const auto take = [&](const Candidate& file, FileRecord record) {
        record.hardLinks = file.hardLinks;
        if (record.outcome == Outcome::finding && quarantine) quarantine->take(file, record);
        if (karv::Status written = report.append(recordLine(record)); !written.ok()) {
            writeFailure = written.error;
            return false;
        }
        if (record.outcome == Outcome::clean) newState.clean[file.path] = stateOf(file);
        ++summary.counts[static_cast<std::size_t>(record.outcome)];
        ++summary.checked;
        summary.bytes += record.size;
        ++progress.filesDone;
        progress.findings += record.outcome == Outcome::finding;
        return true;
    };
    const auto tick = [&](std::uint64_t bytesRead) {
        progress.bytesDone = std::min(bytesRead, progress.bytesTotal);
        progress.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        display.update(progress);
    };
    const auto check = [&](const Candidate& file, std::atomic<std::uint64_t>& bytesRead) {
        return checkFile(file, *chosen.scanner, chosen.limits, bytesRead);
    };
    checkInWorkers(toCheck, options.jobs.value_or(defaultJobs(chosen)), {check, take, tick}, temporaries.path());
    if (!writeFailure.empty()) return stopped(writeFailure);
    progress.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    display.update(progress, true);

    summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (karv::Status written = report.append(summaryLine(summary)); !written.ok()) return stopped(written.error);
    if (karv::Status synced = report.sync(); !synced.ok()) return stopped(synced.error);
    if (options.state) {
        if (karv::Status saved = saveState(*options.state, newState); !saved.ok()) return stopped(saved.error);
    }
    return statusOf(summary);
}

}  // namespace

int main(int argc, char* argv[]) {
    // A closed report pipe, or a checking process gone, is a failed write, handled as one.
    std::signal(SIGPIPE, SIG_IGN);
    if (karv::answeredInfoCall(argc, argv, PROGRAM, USAGE)) return EXIT_CLEAN;
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const karv::Outcome<Options> parsed = parseOptions(arguments);
    if (!parsed) {
        warn(parsed.error);
        std::fputs(USAGE, stderr);
        return EXIT_NOT_CHECKED;
    }
    return recheckFileBase(*parsed.value);
}
