#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "processor/clean_list.h"
#include "processor/steps.h"
#include "regular_file.h"
#include "tool_statuses.h"

namespace karven {

namespace {

std::string text(std::string_view field) { return std::string(field); }

// Says which board file cannot be used and which KARVSET row names it.
std::string boardFileFault(std::string_view what, const std::string& name, const std::string& why,
                           std::string_view row) {
    return "the " + std::string(what) + " " + name + " cannot be read: " + why + "; set " + std::string(row) +
           " or make the file";
}

// The archiver's status changes nothing, but one that never ran did none of
// the step: the board's setup to fix, and no pass.
std::optional<StepOutcome> notDoneIfNotStarted(const ToolResult& result, std::string_view undone) {
    if (result.started) return std::nullopt;
    return StepOutcome::notTested("the archive was not " + std::string(undone) + ": " + result.failure +
                                  "; set Path to Phzip");
}

enum class BoardFile { Usable, Unreadable, NotAFile };

// A board file the archiver reads: it says nothing when the file is
// missing, and a FIFO or a device there would hold it for ever, so that is
// never handed over.
BoardFile noteIfUnusable(Run& run, std::string_view what, const std::string& name, std::string_view row) {
    const karv::RegularFile file = karv::openRegularFile(AT_FDCWD, name, karv::Links::Followed);
    if (file) return BoardFile::Usable;
    run.log.note(boardFileFault(what, name, file.why, row));
    // What cannot be opened fails the archiver at once.
    return file.notAFile() ? BoardFile::NotAFile : BoardFile::Unreadable;
}

// The whole list, or why it cannot be read: only a file is a list.
std::optional<std::string> readWholeFile(const std::string& name, std::string& contents) {
    const karv::RegularFile file = karv::openRegularFile(AT_FDCWD, name, karv::Links::Followed);
    if (!file) return file.why;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a read error ends the list like its end
        contents.append(chunk, static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

}  // namespace

StepOutcome cleanStep(Run& run) {
    run.window.say("\n\rCleaning zip file . . .\n\r");
    std::string list;
    const std::string listName = text(run.settings.cleanListName.text());
    if (auto why = readWholeFile(listName, list)) {
        run.window.say("\n\rUnable to open check file");
        run.log.note(boardFileFault("clean list", listName, *why, "Clean zip file list name"));
        return StepOutcome::passed();
    }
    const std::string path = archivePath(run.job);
    const std::string zipPath = text(run.settings.zipPath.text());
    for (const std::string& entry : cleanListEntries(list)) {
        run.window.say("\rChecking [%s]           ", entry.c_str());
        if (auto undone = notDoneIfNotStarted(run.tools.runTool(zipPath, {path, "-d", entry}), "cleaned")) {
            return *undone;
        }
    }
    return StepOutcome::passed();
}

StepOutcome testStep(Run& run) {
    run.window.say("\n\rTesting archive integrety . . . ");
    const ToolResult result = run.tools.runTool(run.settings.unzipPath.text(), {archivePath(run.job), "-t"});
    // Only the extractor's own answer judges the archive.
    if (!result.started || result.status < 0) {
        return StepOutcome::notTested("the archive was not tested: " + result.failure + "; set Path to PhUnZip");
    }
    // From any other extractor a 3 is a failed test like any status but 0.
    if (result.vouched && result.status == karv::EXTRACTOR_NOT_CHECKED) {
        return StepOutcome::notTested(run.job.fileName +
                                      ": the archive was not tested, it holds more than the extractor's size limit");
    }
    if (result.status != 0) return StepOutcome::damaged(run.job.fileName + ": the archive failed its integrity test");
    run.window.say("passed");
    return StepOutcome::passed();
}

StepOutcome commentStep(Run& run) {
    run.window.say("\n\rCommenting file . . .");
    const BoardFile comment =
        noteIfUnusable(run, "comment file", text(run.settings.commentFileName.text()), "Comment file name");
    if (comment != BoardFile::NotAFile) {
        const ToolResult result = run.tools.runCommand(
            commentCommand(run.settings.zipPath.text(), archivePath(run.job), run.settings.commentFileName.text()), -1);
        // Without its comment file the archiver is not started at all: said above.
        if (comment == BoardFile::Usable) {
            if (auto undone = notDoneIfNotStarted(result, "commented")) return *undone;
        }
    }
    run.window.say(" done");
    return StepOutcome::passed();
}

StepOutcome zeroFileStep(Run& run) {
    run.window.say("\n\rAdding 0k file to ZIP . . .");
    if (auto fault = run.scratch.prepare()) return StepOutcome::notTested("the marker was not added: " + *fault);
    // Stored under its last part, as the settings name it.
    const std::string zeroFile = run.scratch.inside(lastPathPart(run.settings.zeroFileName.text()));
    // Never through a link: the marker is a file of our own.
    if (auto failure = makeEmptyFile(zeroFile)) {
        return StepOutcome::notTested("cannot create the marker " + zeroFile + ": " + *failure);
    }
    const ToolResult result =
        run.tools.runCommand(addFileCommand(run.settings.zipPath.text(), archivePath(run.job), zeroFile), -1);
    ::unlink(zeroFile.c_str());
    if (auto undone = notDoneIfNotStarted(result, "given its marker")) return *undone;
    run.window.say(" done");
    return StepOutcome::passed();
}

StepOutcome adFileStep(Run& run) {
    run.window.say("\n\rAdding comment file to ZIP . . .");
    const BoardFile ad =
        noteIfUnusable(run, "advertisement file", text(run.settings.adFileName.text()), "Zip add file name");
    if (ad != BoardFile::NotAFile) {
        const ToolResult result = run.tools.runCommand(
            addFileCommand(run.settings.zipPath.text(), archivePath(run.job), run.settings.adFileName.text()), -1);
        if (auto undone = notDoneIfNotStarted(result, "given its advertisement file")) return *undone;
    }
    run.window.say(" done");
    return StepOutcome::passed();
}

}  // namespace karven
