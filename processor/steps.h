#pragma once
// The steps of a run, in the order the driver calls them. Each reads the job
// and the settings, reports on the console, and returns to let the run go
// on or ends it through finishRun.
namespace karven {

void cleanStep();
void testStep();
void commentStep();
void zeroFileStep();
void adFileStep();
void virusScanStep();
void ansiTest();

}  // namespace karven
