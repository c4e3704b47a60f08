#pragma once
// Everything a step works with, passed to it as one value.
#include <functional>
#include <string>

#include "processor/console_frame.h"
#include "processor/run_log.h"
#include "processor/run_scratch.h"
#include "processor/settings_block.h"
#include "processor/tool_runner.h"
#include "processor/upload_job.h"

namespace karven {

// Deletes a file (removeFile, in run_scratch.h); false when it is still there afterwards.
using FileRemover = std::function<bool(const std::string& path)>;

// What a board may switch off to get the classic behaviour exactly.
struct RunOptions {
    bool scanEveryUpload = true;     // scan uploads no ZIP step reads
    bool testMembersForAnsi = true;  // play an archive's text members
};

struct Run {
    const UploadJob& job;
    const SettingsBlock& settings;
    ToolRunner& tools;
    ProgressWindow& window;
    RunLog& log;
    RunOptions options{};
    FileRemover remove = removeFile;
    RunScratch scratch{};
};

}  // namespace karven
