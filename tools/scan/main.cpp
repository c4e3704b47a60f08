// SCAN.EXE: scans the files of the current directory named by DOS patterns,
// with libclamav in this process or through clamd (on Windows through clamd
// only). Status 0 when every file was scanned whole and clean, 1 on a
// finding, 2 when some part of a file could not be scanned, 3 when the
// scanner itself cannot work.
#ifndef _WIN32
#include <sched.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "clamd_conf.h"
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

// Where the unpackers make their files: TMPDIR, or on Windows GetTempPathW's first choice.
#ifdef _WIN32
constexpr const char* TEMPORARY_VARIABLE = "TMP";
void pointTemporariesAt(const std::string& folder) { ::_putenv_s(TEMPORARY_VARIABLE, folder.c_str()); }
#else
constexpr const char* TEMPORARY_VARIABLE = "TMPDIR";
void pointTemporariesAt(const std::string& folder) { ::setenv(TEMPORARY_VARIABLE, folder.c_str(), 1); }
#endif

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

// The way of scanning chosen, and what the sysop is told of it.
struct Engine {
    std::unique_ptr<scan::Scanner> scanner;
    scan::ScanLimits limits;  // the look here goes no further than the engine does
    std::string description;
};
using EngineSetup = karv::Outcome<Engine>;

EngineSetup throughClamd(const std::string& address, const scan::ScanLimits& limits, scan::ClamdDelivery delivery,
                         std::string description) {
    ScannerSetup inspector = scan::loadInspector(limits);
    if (!inspector) return EngineSetup::failure(inspector.error);
    ScannerSetup connected = scan::connectClamd(address, std::move(*inspector.value), delivery);
    if (!connected) return EngineSetup::failure(connected.error);
    const karv::Outcome<std::string> version = scan::clamdVersion(address);
    if (version) description += ", " + *version.value;
    return EngineSetup::success({std::move(*connected.value), limits, std::move(description)});
}

// The system's clamd, or the one KARVEN_CLAMD names at its socket: its
// limits are known, and the look here goes by them. Such a clamd is handed
// each file rather than its bytes.
EngineSetup throughClamd(const std::string& address, const scan::SystemClamd& system, const scan::ScanLimits& limits,
                         std::string description) {
    if (!system.knownAt(address)) return throughClamd(address, limits, scan::ClamdDelivery::stream, description);
    return throughClamd(address, system.limitsFor(limits), scan::ClamdDelivery::descriptors, description);
}

scan::SystemClamd systemClamd() {
    const char* const confSetting = environmentSetting("KARVEN_CLAMD_CONF");
    return scan::findSystemClamd(confSetting != nullptr ? confSetting : "");
}

// The clamd the sysop names must answer: no other engine stands in for it.
EngineSetup namedClamd(const std::string& clamd, const scan::SystemClamd& system, const scan::ScanLimits& limits) {
    EngineSetup named = throughClamd(clamd, system, limits, "clamd at " + clamd + " (KARVEN_CLAMD)");
    if (!named) named.error += "; start clamd or correct KARVEN_CLAMD";
    return named;
}

#ifdef _WIN32
// Windows has no libclamav here: clamd scans, the one KARVEN_CLAMD names,
// else ClamAV's own at the TCPSocket of its clamd.conf. Failures end with
// what the sysop sets to mend them.
EngineSetup chooseEngine(const scan::ScanLimits& limits) {
    if (environmentSetting("KARVEN_SIGNATURES") != nullptr)
        return EngineSetup::failure(
            "KARVEN_SIGNATURES cannot be used on Windows: SCAN.EXE has no engine of its own there and scans through "
            "clamd only; unset it, and start ClamAV's clamd or set KARVEN_CLAMD=host:port");
    const scan::SystemClamd system = systemClamd();
    if (const char* clamd = environmentSetting("KARVEN_CLAMD")) return namedClamd(clamd, system, limits);
    EngineSetup found = throughClamd(system.socket, system, limits, system.description());
    if (!found)
        found.error += "; start ClamAV's clamd (TCPSocket in " + system.confPath +
                       ") or set KARVEN_CLAMD=host:port: SCAN.EXE has no engine of its own on Windows";
    return found;
}

#else
EngineSetup ownEngine(const std::string& signatures, const scan::ScanLimits& limits) {
    karv::Outcome<scan::LoadedEngine> loaded = scan::loadEngineWithVersion(signatures, limits);
    if (!loaded) return EngineSetup::failure(loaded.error);
    return EngineSetup::success({std::move(loaded.value->scanner), limits,
                                 "its own engine, loaded for every run: " + std::to_string(loaded.value->signatures) +
                                     " signatures from " + signatures});
}

// A clamd keeps one engine for every node of the machine: the one the sysop
// names, else the system's clamav-daemon when it answers and the sysop named
// no signatures of his own. Only then an engine here, loaded for this run.
// Failures end with what the sysop sets to mend them.
EngineSetup chooseEngine(const scan::ScanLimits& limits) {
    const scan::SystemClamd system = systemClamd();
    if (const char* clamd = environmentSetting("KARVEN_CLAMD")) return namedClamd(clamd, system, limits);
    const char* signatures = environmentSetting("KARVEN_SIGNATURES");
    const std::string systemSignatures = scan::systemDatabaseDirectory();
    const std::string clamdSignatures =
        system.conf && !system.conf->databaseDirectory.empty() ? system.conf->databaseDirectory : systemSignatures;
    if (signatures == nullptr || scan::samePlace(signatures, clamdSignatures)) {
        EngineSetup found = throughClamd(system.socket, system, limits, system.description());
        if (found) return found;
    }
    if (signatures != nullptr) {
        EngineSetup loaded = ownEngine(signatures, limits);
        if (!loaded) loaded.error += "; run freshclam or set KARVEN_SIGNATURES";
        return loaded;
    }
    EngineSetup loaded = ownEngine(systemSignatures, limits);
    if (!loaded) loaded.error += "; run freshclam, start clamav-daemon or set KARVEN_SIGNATURES";
    return loaded;
}
#endif

std::string sizeText(std::uint64_t bytes) {
    for (const auto& [unit, shift] : {std::pair{'G', 30}, std::pair{'M', 20}, std::pair{'K', 10}})
        if (bytes >= (1ull << shift) && bytes % (1ull << shift) == 0) return std::to_string(bytes >> shift) + unit;
    return std::to_string(bytes);
}

// SCAN.EXE --engine: which engine a scan would use, and how far it looks.
void describe(const Engine& engine) {
    const scan::ScanLimits& limits = engine.limits;
    std::printf("engine: %s\n", printable(engine.description).c_str());
    std::printf("limits: %s a file or member, %s scanned a file, %u members, %u archives deep\n",
                sizeText(limits.maxFileSize).c_str(), sizeText(limits.maxScanSize).c_str(), limits.maxFiles,
                limits.maxRecursion);
}

karv::Outcome<Engine> chooseScanner() {
    const karv::Outcome<scan::ScanLimits> limits = scan::limitsFromSettings(environmentSetting);
    if (!limits) return EngineSetup::failure(limits.error);
    EngineSetup engine = chooseEngine(*limits.value);
    if (!engine) return engine;
    engine.value->scanner =
        scan::scanByContent(std::move(engine.value->scanner), engine.value->limits, scan::engineOpensRar());
    return engine;
}

unsigned scanThreads() {
#ifdef _WIN32
    return std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(MOST_SCAN_THREADS));
#else
    cpu_set_t usable;
    if (::sched_getaffinity(0, sizeof usable, &usable) != 0) return 1;
    return static_cast<unsigned>(std::clamp(CPU_COUNT(&usable), 1, MOST_SCAN_THREADS));
#endif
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
#ifdef _WIN32
    "viruses, through clamd (KARVEN_CLAMD=host:port, else ClamAV's clamd at the\n"
    "TCPSocket of its clamd.conf). --engine says which, and its limits.\n"
#else
    "viruses, through clamd (KARVEN_CLAMD, else the system's clamav-daemon) or with\n"
    "libclamav in this process (KARVEN_SIGNATURES). --engine says which, and its limits.\n"
#endif
    "usage: SCAN.EXE [/NOMEM] [/NOPAUSE] PATTERN...\n"
    "       SCAN.EXE --engine | --help | --version\n";
constexpr std::string_view DESCRIBE_OPTION = "--engine";

}  // namespace

int main(int argc, char* argv[]) {
    // Taken first: the unpackers this scanner starts never get it.
    karv::StatusChannel channel = karv::StatusChannel::take();
    channel.answerAnyEarlyExit(PROGRAM, EXIT_CANNOT_SCAN);
    if (karv::answeredInfoCall(argc, argv, PROGRAM, HELP)) return channel.answer(EXIT_CLEAN);
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const bool describeOnly = arguments.size() == 1 && arguments.front() == DESCRIBE_OPTION;
    const karv::Outcome<scan::ScanRequest> request =
        describeOnly ? karv::Outcome<scan::ScanRequest>::success({}) : scan::parseCommandLine(arguments);
    if (!request) {
        reportError(request.error + " (usage: SCAN.EXE [/NOMEM] [/NOPAUSE] PATTERN...)");
        return channel.answer(EXIT_CANNOT_SCAN);
    }
    karv::Outcome<Engine> engine = chooseScanner();
    if (!engine) {
        reportError(engine.error);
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
        reportError(temporaries.error + "; " + TEMPORARY_VARIABLE + " must name a folder this user can write to");
        return channel.answer(EXIT_CANNOT_SCAN);
    }
    pointTemporariesAt(temporaries.value->path().string());
    if (describeOnly) {
        describe(*engine.value);
        return channel.answer(EXIT_CLEAN);
    }

    Tally tally;
    scan::Scanner& chosen = *engine.value->scanner;
    scan::scanInOrder(
        *names.value, scanThreads(), [&](const std::string& name) { return scan::scanListedFile(chosen, name); },
        [&](const std::string& name, const scan::Verdict& verdict) { tallyAndReport(name, verdict, tally); });
    std::printf("Files scanned: %zu, infected: %zu, not scanned: %zu.\n", tally.scanned, tally.infected,
                tally.notScanned);
    // A finding is the answer that matters even when other files were not scanned whole.
    if (tally.infected > 0) return channel.answer(EXIT_FOUND);
    return channel.answer(tally.notScanned > 0 ? EXIT_NOT_SCANNED : EXIT_CLEAN);
}
