#pragma once
// What a step found out about the upload. The exit status, and whether the
// upload is deleted, follow from this alone.
#include <string>

namespace karven {

enum class Verdict {
    Passed,      // the run goes on
    Damaged,     // the archive failed its test
    Infected,    // a virus, or a key reassignment
    NotTested,   // the test could not be made (the board's setup, or no file of the upload's own)
    NotScanned,  // some of the upload was not scanned, whatever the reason
};

struct StepOutcome {
    Verdict verdict = Verdict::Passed;
    std::string reason;  // for the sysop: what was found, or what to fix

    static StepOutcome passed() { return {}; }
    static StepOutcome damaged(std::string why) { return {Verdict::Damaged, std::move(why)}; }
    static StepOutcome infected(std::string why) { return {Verdict::Infected, std::move(why)}; }
    static StepOutcome notTested(std::string why) { return {Verdict::NotTested, std::move(why)}; }
    static StepOutcome notScanned(std::string why) { return {Verdict::NotScanned, std::move(why)}; }
    bool ok() const noexcept { return verdict == Verdict::Passed; }
};

}  // namespace karven
