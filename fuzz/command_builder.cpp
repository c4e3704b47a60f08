// The command-line builder on any names. Fields separated by byte 0: the
// archiver's path, the extractor's path, the upload's path, the comment
// file, the added file and, when present, a PATH value. Whatever the names
// hold, each reaches the program as the one word it was, the words around
// it stay fixed, and a program is only looked for where PATH's absolute
// directories say.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_require.h"
#include "processor/tool_runner.h"

namespace {

using karven::Command;
using karven::CommandPlan;
using karven::Redirection;

std::vector<std::string_view> fields(std::string_view input) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = input.find('\0');
        parts.push_back(input.substr(0, end));
        if (end == std::string_view::npos) return parts;
        input.remove_prefix(end + 1);
    }
}

bool isNullDevice(std::string_view word) {
    if (word.size() != karven::NUL_DEVICE.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char upper = word[i] >= 'a' && word[i] <= 'z' ? static_cast<char>(word[i] - 'a' + 'A') : word[i];
        if (upper != karven::NUL_DEVICE[i]) return false;
    }
    return true;
}

void requireRedirection(const std::optional<std::string>& word, const std::optional<Redirection>& planned) {
    FUZZ_REQUIRE(word.has_value() == planned.has_value());
    if (!word) return;
    if (isNullDevice(*word)) {
        FUZZ_REQUIRE(planned->nullDevice && planned->file.empty());
    } else {
        FUZZ_REQUIRE(!planned->nullDevice && planned->file == *word);
    }
}

// The path, then with .COM and .EXE only when its last part has no
// extension (a leading dot is not one): the order DOS tries them in.
std::vector<std::string> expectedCandidates(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::string word(path);
    if (name.size() > 1 && name.find('.', 1) != std::string_view::npos) return {word};
    return {word, word + ".COM", word + ".EXE"};
}

// A path is taken as it is; a bare name only in PATH's absolute directories.
std::vector<std::string> expectedSearch(std::string_view program, std::optional<std::string_view> searchPath) {
    if (program.find('/') != std::string_view::npos) return expectedCandidates(program);
    std::vector<std::string> expected;
    if (program.empty() || !searchPath) return expected;
    for (std::string_view rest = *searchPath;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        if (directory.starts_with('/')) {
            const std::string separator = directory.ends_with('/') ? "" : "/";
            for (std::string& candidate : expectedCandidates(std::string(directory) + separator + std::string(program)))
                expected.push_back(std::move(candidate));
        }
        if (colon == std::string_view::npos) return expected;
        rest.remove_prefix(colon + 1);
    }
}

void requirePlan(const Command& command, std::optional<std::string_view> searchPath) {
    const CommandPlan plan = karven::planCommand(command, searchPath);
    FUZZ_REQUIRE(plan.argv.size() == command.arguments.size() + 1);
    FUZZ_REQUIRE(plan.argv[0] == command.program);
    for (std::size_t i = 0; i < command.arguments.size(); ++i) FUZZ_REQUIRE(plan.argv[i + 1] == command.arguments[i]);
    requireRedirection(command.input, plan.input);
    requireRedirection(command.output, plan.output);
    FUZZ_REQUIRE(plan.candidates == expectedSearch(command.program, searchPath));
    for (const std::string& candidate : plan.candidates)
        FUZZ_REQUIRE(candidate.starts_with('/') || command.program.find('/') != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> parts = fields({reinterpret_cast<const char*>(data), size});
    const std::optional<std::string_view> searchPath = parts.size() > 5 ? std::optional(parts[5]) : std::nullopt;
    parts.resize(6);
    const std::string_view zipPath = parts[0], unzipPath = parts[1], archivePath = parts[2];
    const std::string_view commentFile = parts[3], addedFile = parts[4];
    const std::string nul(karven::NUL_DEVICE);

    const Command comment = karven::commentCommand(zipPath, archivePath, commentFile);
    FUZZ_REQUIRE(comment ==
                 (Command{std::string(zipPath), {std::string(archivePath), "-z"}, std::string(commentFile), nul}));
    const Command add = karven::addFileCommand(zipPath, archivePath, addedFile);
    FUZZ_REQUIRE(
        add == (Command{std::string(zipPath), {std::string(archivePath), std::string(addedFile)}, std::nullopt, nul}));
    const Command extract = karven::extractCommand(unzipPath, archivePath, addedFile);
    FUZZ_REQUIRE(
        extract ==
        (Command{std::string(unzipPath), {std::string(archivePath), "-o", std::string(addedFile)}, std::nullopt, nul}));

    for (const Command* command : {&comment, &add, &extract}) {
        requirePlan(*command, searchPath);
        requirePlan(*command, std::nullopt);
    }
    FUZZ_REQUIRE(karven::extensionCandidates(archivePath) == expectedCandidates(archivePath));
    return 0;
}
