// SCAN.EXE: scans the files of the current directory named by DOS patterns,
// with libclamav in this process or through clamd. Status 0 clean, 1 on a
// finding, 2 when anything could not be scanned.
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clamd_scanner.h"
#include "command_line.h"
#include "engine_scanner.h"
#include "file_listing.h"
#include "ordered_scan.h"
#include "printable.h"
#include "program_info.h"

namespace {

constexpr const char* PROGRAM = "SCAN.EXE";
// Files are scanned side by side (the engine is shared, clamd gets a
// connection per file); past four threads the start-up dominates.
constexpr int MOST_SCAN_THREADS = 4;

enum ExitStatus { EXIT_CLEAN = 0, EXIT_FOUND = 1, EXIT_FAILED = 2 };

struct Tally {
    std::size_t scanned = 0;
    std::size_t infected = 0;
    std::size_t failed = 0;
};

using karv::printable;

void reportError(const std::string& reason) { std::fprintf(stderr, "%s: %s\n", PROGRAM, printable(reason).c_str()); }

const char* environmentSetting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

karv::Outcome<std::unique_ptr<scan::Scanner>> chooseScanner() {
    if (const char* clamd = environmentSetting("KARVEN_CLAMD")) return scan::connectClamd(clamd);
    const char* signatures = environmentSetting("KARVEN_SIGNATURES");
    return scan::loadEngine(signatures != nullptr ? signatures : scan::systemDatabaseDirectory());
}

unsigned scanThreads() {
    cpu_set_t usable;
    if (::sched_getaffinity(0, sizeof usable, &usable) != 0) return 1;
    return static_cast<unsigned>(std::clamp(CPU_COUNT(&usable), 1, MOST_SCAN_THREADS));
}

scan::Verdict verdictOf(scan::Scanner& scanner, const std::string& name) {
    karv::Outcome<karv::UniqueFd> file = scan::openRegularFile(name);
    return file ? scanner.scan(file.value->get(), name) : scan::Verdict::failed(file.error);
}

void tallyAndReport(const std::string& name, const scan::Verdict& verdict, Tally& tally) {
    ++tally.scanned;
    switch (verdict.kind) {
    case scan::Verdict::Kind::Clean:
        break;
    case scan::Verdict::Kind::Found:
        ++tally.infected;
        std::printf("%s: %s FOUND\n", printable(name).c_str(), printable(verdict.detail).c_str());
        break;
    case scan::Verdict::Kind::Failed:
        ++tally.failed;
        reportError("cannot scan " + name + ": " + verdict.detail);
        break;
    }
}

constexpr const char* HELP =
    "SCAN.EXE scans the files of the current folder that match the DOS patterns for\n"
    "viruses, with libclamav or a clamd (KARVEN_CLAMD, KARVEN_SIGNATURES).\n"
    "usage: SCAN.EXE [/NOMEM] [/NOPAUSE] PATTERN...\n"
    "       SCAN.EXE --help | --version\n";

} // namespace

int main(int argc, char* argv[]) {
    if (karv::answeredInfoCall(argc, argv, PROGRAM, HELP)) return EXIT_CLEAN;
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const karv::Outcome<scan::ScanRequest> request = scan::parseCommandLine(arguments);
    if (!request) {
        reportError(request.error + " (usage: SCAN.EXE [/NOMEM] [/NOPAUSE] PATTERN...)");
        return EXIT_FAILED;
    }
    karv::Outcome<std::unique_ptr<scan::Scanner>> scanner = chooseScanner();
    if (!scanner) {
        reportError(scanner.error);
        return EXIT_FAILED;
    }
    const karv::Outcome<std::vector<std::string>> names = scan::listMatchingFiles(request.value->patterns);
    if (!names) {
        reportError(names.error);
        return EXIT_FAILED;
    }

    Tally tally;
    scan::Scanner& chosen = **scanner.value;
    scan::scanInOrder(
        *names.value, scanThreads(), [&](const std::string& name) { return verdictOf(chosen, name); },
        [&](const std::string& name, const scan::Verdict& verdict) { tallyAndReport(name, verdict, tally); });
    std::printf("Files scanned: %zu, infected: %zu, not scanned: %zu.\n", tally.scanned, tally.infected, tally.failed);
    // A finding is the answer that matters even when other files failed.
    if (tally.infected > 0) return EXIT_FOUND;
    return tally.failed > 0 ? EXIT_FAILED : EXIT_CLEAN;
}
