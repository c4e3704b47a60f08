#pragma once
// Moving an upload that did not pass out of the host's sight, into a folder
// the sysop looks into, with a note of why beside it.
#include <string>

#include "outcome.h"
#include "unique_fd.h"

namespace host {

// The quarantine folder, open; made (with its missing parents, for the
// host's user only) when it is not there yet.
karv::Outcome<karv::UniqueFd> openQuarantine(const std::string& folder);

struct Quarantined {
    std::string path;         // where the upload is now
    std::string noteFailure;  // why no note could be written; empty when one was
};

// Moves the upload's folder entry itself, whatever it is but a folder (a
// link as a link), into folder under its own name (NAME.1, NAME.2, ... when
// that is taken; nothing there is ever replaced), with the note as NAME.why
// beside it. A name too long for the folder's file system is cut to fit,
// for the note first. The note never stops the move: one that cannot be
// written is written under another name or not at all. Across file systems
// a file is copied, synced and then removed, and a link made anew.
karv::Outcome<Quarantined> quarantineUpload(const std::string& upload, const std::string& folder,
                                            const std::string& note);

}  // namespace host
