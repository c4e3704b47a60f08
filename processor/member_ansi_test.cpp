#include "printable.h"
#include "processor/steps.h"
#include "processor/text_play.h"

namespace karven {

StepOutcome testMembersForAnsi(Run& run, int scratch) {
    const MemberWatch shown{[&run](const std::string& name) {
                                run.window.say("\n\rTesting ANSi file %s . . .", karv::printable(name).c_str());
                            },
                            [&run](const std::string& name, const StepOutcome& outcome) {
                                if (outcome.ok()) run.window.say(" passed");
                                run.log.memberPlayed(name, outcome);
                            }};
    StepOutcome played = playTextMembers(scratch, run.window.screen(), shown);
    if (!played.ok()) played.reason = run.job.fileName + ": " + played.reason;
    return played;
}

}  // namespace karven
