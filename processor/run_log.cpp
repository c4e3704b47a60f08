#include "processor/run_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "printable.h"
#include "utc_time.h"

namespace karven {

namespace {

constexpr const char* DEFAULT_LOG = "KARVEN.LOG";

std::string words(const std::vector<std::string>& all) {
    std::string line;
    for (const std::string& word : all) {
        if (!line.empty()) line += ' ';
        line += word.find(' ') == std::string::npos && !word.empty() ? word : "\"" + word + "\"";
    }
    return line;
}

std::string verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Passed:
        return "passed";
    case Verdict::Damaged:
        return "damaged";
    case Verdict::Infected:
        return "finding";
    case Verdict::NotTested:
        return "not tested";
    case Verdict::NotScanned:
        return "not scanned";
    }
    return "?";
}

}  // namespace

void RunLog::started(const UploadJob& job) {
    lines_.push_back(karv::utcNow() + " KARVEN.EXE " +
                     words({job.extension, job.fileName, job.directory, job.dataFilePath}) + " (process " +
                     std::to_string(::getpid()) + ")");
}

void RunLog::stepStarted(std::string_view step) {
    lines_.push_back("  " + std::string(step));
    stepStart_ = Clock::now();
}

void RunLog::toolRan(const std::vector<std::string>& called, const ToolResult& result) {
    std::string line = "    " + words(called) + ": ";
    line += result.status >= 0 || result.failure.empty() ? "status " + std::to_string(result.status) : result.failure;
    lines_.push_back(line);
    std::size_t from = 0;
    while (from < result.output.size()) {
        const std::size_t end = result.output.find('\n', from);
        std::size_t length = (end == std::string::npos ? result.output.size() : end) - from;
        if (length > 0 && result.output[from + length - 1] == '\r') --length;  // CR LF, as Windows programs end lines
        lines_.push_back("      | " + result.output.substr(from, length));
        if (end == std::string::npos) break;
        from = end + 1;
    }
}

void RunLog::stepEnded(const StepOutcome& outcome) {
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - stepStart_);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f s", static_cast<double>(took.count()) / 1e6);
    std::string line = "    " + verdictName(outcome.verdict) + " in " + seconds;
    if (!outcome.reason.empty()) line += ": " + outcome.reason;
    lines_.push_back(line);
}

void RunLog::memberPlayed(std::string_view name, const StepOutcome& outcome) {
    std::string line = "    ANSI test of member " + std::string(name) + ": " + verdictName(outcome.verdict);
    if (!outcome.reason.empty()) line += ": " + outcome.reason;
    lines_.push_back(line);
}

void RunLog::note(std::string text) {
    if (std::find(notes_.begin(), notes_.end(), text) != notes_.end()) return;  // said once is enough
    lines_.push_back("    note: " + text);
    notes_.push_back(std::move(text));
}

void RunLog::ended(int status, std::string_view upload) {
    lines_.push_back("  status " + std::to_string(status) + ", the upload " + std::string(upload));
}

std::string RunLog::record() const {
    std::string all;
    for (const std::string& line : lines_) all += karv::printable(line) + "\n";
    return all + "\n";
}

std::string logPath(const char* setting) {
    if (setting == nullptr) return DEFAULT_LOG;
    const std::string_view chosen(setting);
    return chosen == "off" ? std::string() : std::string(chosen);
}

ToolResult LoggingRunner::runTool(std::string_view programPath, const std::vector<std::string>& arguments) {
    ToolResult result = inner_.runTool(programPath, arguments);
    std::vector<std::string> called{std::string(programPath)};
    called.insert(called.end(), arguments.begin(), arguments.end());
    log_.toolRan(called, result);
    return result;
}

ToolResult LoggingRunner::runCommand(const Command& command, int consoleDescriptor) {
    ToolResult result = inner_.runCommand(command, consoleDescriptor);
    std::vector<std::string> called{command.program};
    called.insert(called.end(), command.arguments.begin(), command.arguments.end());
    if (command.input) called.insert(called.end(), {"<", *command.input});
    if (command.output) called.insert(called.end(), {">", *command.output});
    log_.toolRan(called, result);
    return result;
}

}  // namespace karven
