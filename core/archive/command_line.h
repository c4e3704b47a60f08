#pragma once
// The calls the two programs answer. The archive is always the first
// argument, whatever it looks like; argv[0] is never used.
#include <span>
#include <string>

#include "extractor.h"
#include "status.h"

namespace archive {

struct ArchiverCall {
    enum class Action { DeleteMembers, SetComment, AddFile } action = Action::AddFile;
    std::string archive;
    std::string operand;  // the pattern, or the file to add
};

// ARCHIVE -d PATTERN | ARCHIVE -z | ARCHIVE FILE
Result<ArchiverCall> parseArchiverCall(std::span<const char* const> arguments);

struct ExtractorCall {
    enum class Action { Test, Extract } action = Action::Test;
    std::string archive;
    std::string folder;
    Limits limits;
};

// ARCHIVE -t [OPTION...] | ARCHIVE -o DIR [OPTION...], options being
// --max-size=BYTES, --max-members=N and --threads=N.
Result<ExtractorCall> parseExtractorCall(std::span<const char* const> arguments);

inline constexpr const char* ARCHIVER_USAGE = "usage: karvzip ARCHIVE -d PATTERN | ARCHIVE -z < COMMENT | ARCHIVE FILE";
inline constexpr const char* EXTRACTOR_USAGE =
    "usage: karvunzip ARCHIVE -t | ARCHIVE -o DIR [--max-size=BYTES] [--max-members=N] [--threads=N]";

}  // namespace archive
