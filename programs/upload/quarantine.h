#pragma once
// Moving an upload that did not pass out of the host's sight, into a folder
// the sysop looks into, with a note of why beside it.
#include <string>

#include "outcome.h"

namespace host {

// Moves the file at upload into folder under its own name (NAME.1, NAME.2,
// ... when that is taken; nothing there is ever replaced) and writes the note
// as NAME.why beside it, first. Across file systems the file is copied,
// synced and then removed. Gives the path it now has.
karv::Outcome<std::string> quarantineUpload(const std::string& upload, const std::string& folder,
                                            const std::string& note);

}  // namespace host
