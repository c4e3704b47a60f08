#include "processor/tool_runner.h"

#include "ascii_case.h"
#include "processor/upload_job.h"

namespace karven {

namespace {

std::optional<Redirection> redirectionTo(const std::optional<std::string>& word) {
    if (!word) return std::nullopt;
    if (karv::equalsIgnoringAsciiCase(*word, NUL_DEVICE)) return Redirection{true, {}};
    return Redirection{false, *word};
}

// A leading dot names a hidden file, not an extension.
bool hasExtension(std::string_view path) noexcept {
    const std::size_t slash = path.find_last_of(PATH_SEPARATORS);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.size() > 1 && name.find('.', 1) != std::string_view::npos;
}

}  // namespace

Command commentCommand(std::string_view zipPath, std::string_view archivePath, std::string_view commentFileName) {
    return {
        std::string(zipPath), {std::string(archivePath), "-z"}, std::string(commentFileName), std::string(NUL_DEVICE)};
}

Command addFileCommand(std::string_view zipPath, std::string_view archivePath, std::string_view fileName) {
    return {
        std::string(zipPath), {std::string(archivePath), std::string(fileName)}, std::nullopt, std::string(NUL_DEVICE)};
}

Command extractCommand(std::string_view unzipPath, std::string_view archivePath, std::string_view scratchDirectory) {
    return {std::string(unzipPath),
            {std::string(archivePath), "-o", std::string(scratchDirectory)},
            std::nullopt,
            std::string(NUL_DEVICE)};
}

Command scanCommand() { return {"SCAN.EXE", {"/NOMEM", "/NOPAUSE", "*.*"}, std::nullopt, std::nullopt}; }

Command unpackCommand(std::string_view archivePath, std::string_view scratchDirectory) {
    return {"karvunpack",
            {std::string(archivePath), "-o", std::string(scratchDirectory)},
            std::nullopt,
            std::string(NUL_DEVICE)};
}

std::vector<std::string> extensionCandidates(std::string_view path) {
    std::vector<std::string> candidates{std::string(path)};
    if (!hasExtension(path)) {
        candidates.push_back(std::string(path) + ".COM");
        candidates.push_back(std::string(path) + ".EXE");
    }
    return candidates;
}

std::vector<std::string> searchCandidates(std::string_view program, std::optional<std::string_view> searchPath) {
    if (program.find('/') != std::string_view::npos) return extensionCandidates(program);
    std::vector<std::string> candidates;
    if (program.empty() || !searchPath) return candidates;
    std::string_view rest = *searchPath;
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        if (directory.starts_with('/')) {
            std::string base(directory);
            if (!base.ends_with('/')) base += '/';
            base += program;
            for (std::string& candidate : extensionCandidates(base)) candidates.push_back(std::move(candidate));
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return candidates;
}

CommandPlan planCommand(const Command& command, std::optional<std::string_view> searchPath) {
    CommandPlan plan;
    plan.candidates = searchCandidates(command.program, searchPath);
    plan.argv.push_back(command.program);
    plan.argv.insert(plan.argv.end(), command.arguments.begin(), command.arguments.end());
    plan.input = redirectionTo(command.input);
    plan.output = redirectionTo(command.output);
    return plan;
}

ToolResult SpawnRunner::runTool(std::string_view programPath, const std::vector<std::string>& arguments) {
    return spawnTool(programPath, arguments);
}

ToolResult SpawnRunner::runCommand(const Command& command, int consoleDescriptor) {
    return spawnCommand(command, consoleDescriptor);
}

std::int16_t runTool(std::string_view programPath, const std::vector<std::string>& arguments) {
    return spawnTool(programPath, arguments).status;
}

std::int16_t runCommand(const Command& command, int consoleDescriptor) {
    return spawnCommand(command, consoleDescriptor).status;
}

}  // namespace karven
