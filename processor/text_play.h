#pragma once
// Text played as a board's callers would be shown it, and what was played
// judged. KARVEN's ANSI test, its test of an archive's text members and the
// file base's re-check all judge here, so that a file gets one verdict
// whichever of them reads it.
#include <functional>
#include <optional>
#include <string>

#include "console/screen.h"
#include "processor/ansi_check.h"
#include "processor/ansi_scanner.h"
#include "processor/step_outcome.h"

namespace karven {

// Told as members are played: a name as its first bytes are, then how it ended.
struct MemberWatch {
    std::function<void(const std::string& name)> playing = [](const std::string&) {};
    std::function<void(const std::string& name, const StepOutcome&)> ended = [](const std::string&,
                                                                                const StepOutcome&) {};
};

// Plays every regular file of the folder open at `folder` on `screen`, each
// with a fresh scanner: text, and FILE_ID.DIZ and DESC.SDI whatever they
// hold, to its end; a program only until it shows itself one. The first
// member with a finding is Infected ("member NAME: ..."); otherwise the
// first that could not be read to its end is NotScanned.
StepOutcome playTextMembers(int folder, console::Screen& screen, const MemberWatch& watch = {});

}  // namespace karven
