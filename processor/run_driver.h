#pragma once
#include <optional>
#include <string>
#include <variant>

#include "processor/run.h"
#include "processor/step_outcome.h"
#include "processor/upload_job.h"

namespace karven {

// The call as the host made it: the job, or why it cannot run.
struct UsageWanted {};
struct ArgumentRefused {
    std::string reason;
};
using Arguments = std::variant<UploadJob, UsageWanted, ArgumentRefused>;
Arguments readArguments(int argc, char** argv);

// Why the arguments cannot be taken as they stand, if they cannot.
std::optional<std::string> argumentTooLong(const UploadJob& arguments);

// How a run ended: the status for the host, what became of the upload, and
// for the sysop the reason of a status other than 0.
struct RunEnd {
    ExitCode code = EXIT_CHECKED_OK;
    bool uploadDeleted = false;
    std::string reason;
    friend bool operator==(const RunEnd&, const RunEnd&) = default;
};

// The steps that the settings enable and the extension selects, in order,
// up to the first that does not pass.
StepOutcome runSteps(Run& run);

// The one place that decides a run's status and deletes the upload. Only a
// finding about the upload itself deletes it; an upload that could not be
// deleted is still in place, and the status says so.
RunEnd settleRun(const StepOutcome& outcome, Run& run);

}  // namespace karven
