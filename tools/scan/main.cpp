// SCAN.EXE: scans the files of the current directory named by DOS patterns,
// with libclamav in this process or through clamd. Status 0 when every file
// was scanned whole and clean, 1 on a finding, 2 when some part of a file
// could not be scanned, 3 when the scanner itself cannot work.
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
#include "content_scanner.h"
#include "engine_scanner.h"
#include "file_listing.h"
#include "ordered_scan.h"
#include "printable.h"
#include "program_info.h"
#include "run_temporary_folder.h"
#include "status_channel.h"
#include "tool_statuses.h"

namespace {

constexpr const char* PROGRAM = "SCAN.EXE";
// Its runs' folders under $TMPDIR: a name apart from the ARC unpacker's SCAN.EXE.XXXXXX, which no lock keeps.
constexpr const char* TEMPORARY_FOLDER_NAME = "karven-scan";
// Files are scanned side by side (the engine is shared, clamd gets a
// connection per file); past four threads the start-up dominates.
constexpr int MOST_SCAN_THREADS = 4;

enum ExitStatus {
    EXIT_CLEAN = 0,
    EXIT_FOUND = 1,
    EXIT_NOT_SCANNED = karv::SCAN_NOT_SCANNED,
    EXIT_CANNOT_SCAN = karv::SCAN_CANNOT_SCAN
};

struct Tally {
    std::size_t scanned = 0;
    std::size_t infected = 0;
    std::size_t notScanned = 0;
};

using karv::printable;

void reportError(const std::string& reason) { std::fprintf(stderr, "%s: %s\n", PROGRAM, printable(reason).c_str()); }

const char* environmentSetting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

using ScannerSetup = karv::Outcome<std::unique_ptr<scan::Scanner>>;

// Failures end with what the sysop sets to mend them.
ScannerSetup chooseEngine(const scan::ScanLimits& limits) {
    if (const char* clamd = environmentSetting("KARVEN_CLAMD")) {
        ScannerSetup inspector = scan::loadInspector(limits);
        if (!inspector) return inspector;
        ScannerSetup connected = scan::connectClamd(clamd, std::move(*inspector.value));
        if (!connected) connected.error += "; start clamd or correct KARVEN_CLAMD";
        return connected;
    }
    const char* signatures = environmentSetting("KARVEN_SIGNATURES");
    ScannerSetup loaded =
        scan::loadEngine(signatures != nullptr ? signatures : scan::systemDatabaseDirectory(), limits);
    if (!loaded) loaded.error += "; run freshclam or set KARVEN_SIGNATURES";
    return loaded;
}

ScannerSetup chooseScanner() {
    const karv::Outcome<scan::ScanLimits> limits = scan::limitsFromSettings(environmentSetting);
    if (!limits) return ScannerSetup::failure(limits.error);
    ScannerSetup engine = chooseEngine(*limits.value);
    if (!engine) return engine;
    return ScannerSetup::success(scan::scanByContent(std::move(*engine.value), *limits.value, scan::engineOpensRar()));
}

unsigned scanThreads() {
    cpu_set_t usable;
    if (::sched_getaffinity(0, sizeof usable, &usable) != 0) return 1;
    return static_cast<unsigned>(std::clamp(CPU_COUNT(&usable), 1, MOST_SCAN_THREADS));
}

scan::Verdict verdictOf(scan::Scanner& scanner, const std::string& name) {
    karv::Outcome<karv::UniqueFd> file = scan::openRegularFile(name);
    return file ? scanner.scan(file.value->get(), 0, name)
                : scan::Verdict::notScanned("cannot be opened: " + file.error);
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
    case scan::Verdict::Kind::NotScanned:
        ++tally.notScanned;
        std::printf("%s: not scanned, %s\n", printable(name).c_str(), printable(verdict.detail).c_str());
        break;
    }
}

constexpr const char* HELP =
    "SCAN.EXE scans the files of the current folder that match the DOS patterns for\n"
    "viruses, with libclamav or a clamd (KARVEN_CLAMD, KARVEN_SIGNATURES).\n"
    "usage: SCAN.EXE [/NOMEM] [/NOPAUSE] PATTERN...\n"
    "       SCAN.EXE --help | --version\n";

}  // namespace

int main(int argc, char* argv[]) {
    // Taken first: the unpackers this scanner starts never get it.
    karv::StatusChannel channel = karv::StatusChannel::take();
    if (karv::answeredInfoCall(argc, argv, PROGRAM, HELP)) return channel.answer(EXIT_CLEAN);
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const karv::Outcome<scan::ScanRequest> request = scan::parseCommandLine(arguments);
    if (!request) {
        reportError(request.error + " (usage: SCAN.EXE [/NOMEM] [/NOPAUSE] PATTERN...)");
        return channel.answer(EXIT_CANNOT_SCAN);
    }
    karv::Outcome<std::unique_ptr<scan::Scanner>> scanner = chooseScanner();
    if (!scanner) {
        reportError(scanner.error);
        return channel.answer(EXIT_CANNOT_SCAN);
    }
    const karv::Outcome<std::vector<std::string>> names = scan::listMatchingFiles(request.value->patterns);
    if (!names) {
        reportError(names.error);
        return channel.answer(EXIT_CANNOT_SCAN);
    }

    // The members libclamav and the ARC unpacker write out go with the run,
    // and with the next run when this one is killed.
    const karv::Outcome<karv::RunTemporaryFolder> temporaries = karv::RunTemporaryFolder::make(TEMPORARY_FOLDER_NAME);
    if (!temporaries) {
        reportError(temporaries.error + "; TMPDIR must name a folder this user can write to");
        return channel.answer(EXIT_CANNOT_SCAN);
    }
    ::setenv("TMPDIR", temporaries.value->path().c_str(), 1);

    Tally tally;
    scan::Scanner& chosen = **scanner.value;
    scan::scanInOrder(
        *names.value, scanThreads(), [&](const std::string& name) { return verdictOf(chosen, name); },
        [&](const std::string& name, const scan::Verdict& verdict) { tallyAndReport(name, verdict, tally); });
    std::printf("Files scanned: %zu, infected: %zu, not scanned: %zu.\n", tally.scanned, tally.infected,
                tally.notScanned);
    // A finding is the answer that matters even when other files were not scanned whole.
    if (tally.infected > 0) return channel.answer(EXIT_FOUND);
    return channel.answer(tally.notScanned > 0 ? EXIT_NOT_SCANNED : EXIT_CLEAN);
}
