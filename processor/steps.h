#pragma once
// The steps of a run, in the order the driver calls them. Each reports on
// the run's window and says what it found; none ends the run itself.
#include "processor/run.h"
#include "processor/step_outcome.h"

namespace karven {

StepOutcome cleanStep(Run& run);
StepOutcome testStep(Run& run);
StepOutcome commentStep(Run& run);
StepOutcome zeroFileStep(Run& run);
StepOutcome adFileStep(Run& run);
StepOutcome virusScanStep(Run& run);
StepOutcome ansiTest(Run& run);
// An upload that no step above reads: scanned as it stands.
StepOutcome uploadScanStep(Run& run);

// Plays every text member extracted into the scratch directory, each from a
// fresh state; the first holding a key reassignment is a finding.
StepOutcome testMembersForAnsi(Run& run, int scratchDirectory);

}  // namespace karven
