#include <optional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "processor/steps.h"
#include "regular_file.h"
#include "tool_statuses.h"
#include "unique_fd.h"

namespace karven {

namespace {

// The scanner draws on a plain screen of its own.
ToolResult scanOnPlainScreen(Run& run) {
    console::Screen& screen = run.window.screen();
    screen.setWindow(1, 1, console::SCREEN_COLUMNS, console::SCREEN_ROWS);
    screen.setForeground(7);
    screen.setBackground(0);
    screen.clearWindow();
    run.window.flush();
    ToolResult result = run.tools.runCommand(scanCommand(), run.window.toolConsole());
    run.window.afterTool();
    return result;
}

StepOutcome notEntered(Run& run, const std::string& why) {
    run.window.say("\n\rUnable to enter VIRITEST, upload not scanned");
    return StepOutcome::notScanned("the upload was not scanned: " + why);
}

// The scanner's finding lines ("NAME: SIGNATURE FOUND"), for the sysop.
std::string findingsIn(const std::string& output) {
    constexpr std::string_view FOUND = " FOUND";
    std::string findings;
    std::size_t from = 0;
    while (from < output.size()) {
        std::size_t end = output.find('\n', from);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + from, end - from);
        if (line.ends_with('\r')) line.remove_suffix(1);  // a Windows scanner's lines end in CR LF
        if (line.ends_with(FOUND)) {
            if (!findings.empty()) findings += "; ";
            findings += line.substr(0, line.size() - FOUND.size());
        }
        from = end + 1;
    }
    return findings;
}

// A finding is the answer that matters, even where not all was put there.
StepOutcome judgeScan(const Run& run, const ToolResult& scan, StepOutcome filled) {
    const std::string& name = run.job.fileName;
    if (!scan.started || scan.status < 0) {
        return StepOutcome::notScanned("the upload was not scanned: " + scan.failure +
                                       (scan.started ? "" : "; SCAN.EXE must be on the PATH the board gives KARVEN"));
    }
    // Only our own SCAN.EXE's word makes a 2 or a 3 anything but a finding.
    if (scan.vouched && scan.status == karv::SCAN_CANNOT_SCAN) {
        return StepOutcome::notScanned("the upload was not scanned: the scanner could not work, its message says why");
    }
    if (scan.vouched && scan.status == karv::SCAN_NOT_SCANNED) {
        return StepOutcome::notScanned(name + ": not all of it could be scanned, the scanner's lines say what");
    }
    // Any other status of a scanner counts as a finding, SCAN.EXE's 1 among them.
    if (scan.status != 0) {
        const std::string findings = findingsIn(scan.output);
        return StepOutcome::infected(name + ": the scanner reported a finding" +
                                     (findings.empty() ? "" : ": " + findings));
    }
    return filled;
}

// Unpacks the archive into the scratch directory.
StepOutcome extractArchive(Run& run, const std::string& scratchPath) {
    const ToolResult extraction =
        run.tools.runCommand(extractCommand(run.settings.unzipPath.text(), archivePath(run.job), scratchPath), -1);
    if (!extraction.started) {
        return StepOutcome::notScanned("the upload was not scanned: " + extraction.failure + "; set Path to PhUnZip");
    }
    if (extraction.status != 0) {
        return StepOutcome::notScanned(run.job.fileName +
                                       ": not every member could be unpacked, so not all of it was scanned");
    }
    return StepOutcome::passed();
}

// The upload itself in the scratch directory: a hard link where it can be,
// else a copy.
StepOutcome placeUpload(Run& run, const std::string& scratchPath) {
    const std::string path = archivePath(run.job);
    const std::string placed = scratchPath + "/" + std::string(lastPathPart(run.job.fileName));
    // A link, a folder or a pipe would be passed over by the scanner.
    const karv::RegularFile upload = karv::openRegularFile(AT_FDCWD, path);
    if (!upload) return StepOutcome::notScanned(run.job.fileName + ": not scanned, " + upload.why);
    if (auto failure = placeUploadCopy(path, upload, placed)) {
        return StepOutcome::notScanned(run.job.fileName +
                                       ": not scanned, cannot place it for the scanner: " + *failure);
    }
    return StepOutcome::passed();
}

using Filler = StepOutcome (*)(Run&, const std::string& scratchPath);

// Which text members are played, and where they come from.
enum class Members {
    none,
    filled,    // those the filler put into VIRITEST: a ZIP's, by the extractor
    unpacked,  // an upload of another kind's, by karvunpack, before the upload is placed
};

StepOutcome firstNotPassed(std::initializer_list<StepOutcome> outcomes) {
    for (const StepOutcome& outcome : outcomes)
        if (!outcome.ok()) return outcome;
    return StepOutcome::passed();
}

// Unpacks the upload's members into VIRITEST, plays them and empties it again.
StepOutcome playUnpackedMembers(Run& run, const std::string& scratchPath, int scratch) {
    const std::string path = archivePath(run.job);
    const ToolResult unpacked = run.tools.runCommand(unpackCommand(path, scratchPath), -1);
    StepOutcome played = testMembersForAnsi(run, scratch);
    deleteRegularFiles(scratch, path);
    if (played.verdict == Verdict::Infected) return played;
    if (!unpacked.started) {
        return StepOutcome::notScanned(run.job.fileName + ": its members were not tested for ANSI bombs: " +
                                       unpacked.failure + "; karvunpack must be on the PATH the board gives KARVEN");
    }
    if (unpacked.status != 0) {
        return StepOutcome::notScanned(run.job.fileName +
                                       ": not every member could be unpacked, so not all were tested for ANSI bombs");
    }
    return played;
}

// Fills a VIRITEST of the run's own, plays the text members asked for,
// runs the scanner inside and empties it again.
StepOutcome scanInScratch(Run& run, Filler fill, Members members) {
    run.window.say("\n\rChecking for viri . . .");
    if (auto fault = run.scratch.prepare()) return notEntered(run, *fault);
    const std::string scratchPath = run.scratch.inside(SCRATCH_DIRECTORY);
    const karv::UniqueFd scratch = makeAndOpenFolder(scratchPath);
    // Everything relative is named from here, whatever the current directory.
    const karv::UniqueFd start = openCurrentFolder();
    if (!start || !scratch) return notEntered(run, "cannot open " + scratchPath);

    const std::string path = archivePath(run.job);
    // A member that could not be played is still scanned: a finding there is the answer.
    const StepOutcome unpacked =
        members == Members::unpacked ? playUnpackedMembers(run, scratchPath, scratch.get()) : StepOutcome::passed();
    if (unpacked.verdict == Verdict::Infected) return unpacked;
    const StepOutcome filled = fill(run, scratchPath);
    const StepOutcome played =
        members == Members::filled ? testMembersForAnsi(run, scratch.get()) : StepOutcome::passed();
    if (played.verdict == Verdict::Infected) {
        deleteRegularFiles(scratch.get(), path);
        return played;
    }
    if (!enterFolder(scratch.get())) {
        deleteRegularFiles(scratch.get(), path);
        return notEntered(run, "cannot enter " + scratchPath);
    }
    const ToolResult scan = scanOnPlainScreen(run);
    enterFolder(start.get());
    deleteRegularFiles(scratch.get(), path);
    StepOutcome outcome = judgeScan(run, scan, firstNotPassed({filled, unpacked, played}));
    if (outcome.ok()) run.window.say("passed");
    return outcome;
}

}  // namespace

StepOutcome virusScanStep(Run& run) {
    const bool playMembers = run.settings.testAnsi.isYes() && run.options.testMembersForAnsi;
    return scanInScratch(run, extractArchive, playMembers ? Members::filled : Members::none);
}

StepOutcome uploadScanStep(Run& run) {
    // There is nothing to list when there is no upload.
    if (entryMissing(archivePath(run.job))) return StepOutcome::passed();
    const bool playMembers = run.settings.testAnsi.isYes() && run.options.testMembersForAnsi;
    return scanInScratch(run, placeUpload, playMembers ? Members::unpacked : Members::none);
}

}  // namespace karven
