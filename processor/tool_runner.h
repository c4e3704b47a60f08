#pragma once
// Starting the archiver, the extractor and the scanner. A command is a list
// of words, never a line for a shell: whatever an upload is called, its name
// reaches the program as one argument and changes nothing else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karven {

// The word a redirection names to mean the null device, as on DOS.
inline constexpr std::string_view NUL_DEVICE = "NUL";

// "program arguments... < input > output", already split into words.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::string> input;   // "<": a file, or NUL_DEVICE
    std::optional<std::string> output;  // ">": a file, or NUL_DEVICE
    friend bool operator==(const Command&, const Command&) = default;
};

// The calls of the archive steps and the virus scan, from the settings'
// fields and the upload's path.
Command commentCommand(std::string_view zipPath, std::string_view archivePath, std::string_view commentFileName);
Command addFileCommand(std::string_view zipPath, std::string_view archivePath, std::string_view fileName);
Command extractCommand(std::string_view unzipPath, std::string_view archivePath, std::string_view scratchDirectory);
Command scanCommand();
// The members of an upload not named ZIP, for the text-member test.
Command unpackCommand(std::string_view archivePath, std::string_view scratchDirectory);

// Where a redirection of a command goes.
struct Redirection {
    bool nullDevice = false;
    std::string file;  // when not the null device
    friend bool operator==(const Redirection&, const Redirection&) = default;
};

// A command made ready to start: the files to try in order, the complete
// argument vector and the redirections. Pure: nothing is looked up on disk.
struct CommandPlan {
    std::vector<std::string> candidates;
    std::vector<std::string> argv;  // argv[0] is the program word
    std::optional<Redirection> input;
    std::optional<Redirection> output;
};

// The path itself, then, when its last part has no extension, with ".COM"
// and ".EXE" appended: the order DOS tries them in.
std::vector<std::string> extensionCandidates(std::string_view path);

// A program word holding a "/" is a path; any other is looked for in the
// absolute directories of searchPath (a PATH value) only. Empty and relative
// entries are skipped, so the current directory is never searched.
std::vector<std::string> searchCandidates(std::string_view program, std::optional<std::string_view> searchPath);

CommandPlan planCommand(const Command& command, std::optional<std::string_view> searchPath);

// On Windows (spawn_win32.cpp): a program word with a folder in it ("\",
// "/" or ":") is a path; any other is looked for in the absolute folders of
// PATH (";" between them) only, never the current one, as extensionCandidates.
std::vector<std::string> windowsSearchCandidates(std::string_view program);

// How a program ended: its exit status, or -1 with the reason it did not
// run to an exit (it could not start, or it died of a signal).
struct ToolResult {
    std::int16_t status = -1;
    bool started = false;
    std::string failure;
    std::string output;  // the start of what it showed on the console or the error stream
    // One of our own tools said, on the channel only they answer on, that
    // this status is its own: only then does it mean more than failure.
    bool vouched = false;
};

// The one way the steps start programs; SpawnRunner is the real one.
class ToolRunner {
public:
    virtual ~ToolRunner() = default;

    // Starts programPath directly, no shell and no PATH search, with an empty
    // program-name argument first; its standard output goes to the null device.
    virtual ToolResult runTool(std::string_view programPath, const std::vector<std::string>& arguments) = 0;

    // Carries out a command, finding its program on PATH. Standard output that
    // the command does not redirect goes to consoleDescriptor, as does standard
    // error; with no console (-1) such output is discarded and standard error is
    // this process's own. A redirection file that cannot be opened fails the
    // command (status 1) before anything starts.
    virtual ToolResult runCommand(const Command& command, int consoleDescriptor) = 0;
};

// Starts programs with posix_spawn and waits for them.
class SpawnRunner final : public ToolRunner {
public:
    ToolResult runTool(std::string_view programPath, const std::vector<std::string>& arguments) override;
    ToolResult runCommand(const Command& command, int consoleDescriptor) override;
};

// What a SpawnRunner does, without the object.
ToolResult spawnTool(std::string_view programPath, const std::vector<std::string>& arguments);
ToolResult spawnCommand(const Command& command, int consoleDescriptor);

// The status alone.
std::int16_t runTool(std::string_view programPath, const std::vector<std::string>& arguments);
std::int16_t runCommand(const Command& command, int consoleDescriptor = -1);

}  // namespace karven
