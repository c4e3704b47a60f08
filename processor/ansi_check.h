#pragma once
// The ANSI test's verdict on one file, the same wherever a file is judged
// (an ANSI upload, a text member of an archive, the file base's re-check).
// A file fails when the console driver would reassign a key while showing
// it, or when it leaves the driver inside a sequence: the driver keeps its
// parser's state from one output to the next, so the next file shown (a
// second description in a listing, a second file a caller types) goes on
// with that sequence, and `ESC[0;68;"` then `dir";13p`, each harmless
// alone, reassign F10 together, a prompt or CR LF between them or not. The
// end is judged where the file ends and where TYPE stops, at an end-of-file
// mark (Ctrl-Z).
#include <optional>
#include <string>

#include "processor/ansi_scanner.h"

namespace karven {

// Why the file the scanner played to its end does not pass, or nothing.
std::optional<std::string> ansiFinding(const AnsiScanner& scanner);

}  // namespace karven
