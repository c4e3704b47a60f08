#pragma once
// The record a run leaves for the sysop: what was called, each step with its
// outcome and time, every tool's status and what it said, and the end. Kept
// in memory and appended to the log as one write, so records of runs that
// end together never mix.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "processor/step_outcome.h"
#include "processor/tool_runner.h"
#include "processor/upload_job.h"

namespace karven {

class RunLog {
public:
    void started(const UploadJob& job);
    void stepStarted(std::string_view step);
    void toolRan(const std::vector<std::string>& words, const ToolResult& result);
    void stepEnded(const StepOutcome& outcome);
    // A text member played in the ANSI test, as the frame shows it.
    void memberPlayed(std::string_view name, const StepOutcome& outcome);
    // Something the sysop should fix that changes no outcome.
    void note(std::string text);
    void ended(int status, std::string_view upload);

    const std::vector<std::string>& notes() const noexcept { return notes_; }
    // The whole record; every line shown harmlessly.
    std::string record() const;

private:
    using Clock = std::chrono::steady_clock;
    std::vector<std::string> lines_;
    std::vector<std::string> notes_;
    Clock::time_point stepStart_{};
};

// Where the log goes: KARVEN_LOG names a file, "off" or "" none, and by
// default KARVEN.LOG in the board folder.
std::string logPath(const char* setting);

// Appends the record; the reason when it could not be written whole.
std::string appendRecord(const std::string& path, const std::string& record);

// Watches a tool runner, noting every call and its answer in the log.
class LoggingRunner final : public ToolRunner {
public:
    LoggingRunner(ToolRunner& inner, RunLog& log) noexcept : inner_(inner), log_(log) {}
    ToolResult runTool(std::string_view programPath, const std::vector<std::string>& arguments) override;
    ToolResult runCommand(const Command& command, int consoleDescriptor) override;

private:
    ToolRunner& inner_;
    RunLog& log_;
};

}  // namespace karven
