#pragma once
// How karven-upload turns a host's call (one full path to the upload) into
// KARVEN.EXE's four arguments. Pure: nothing here looks at the disk.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "outcome.h"

namespace host {

struct HostCall {
    std::string upload;                  // path of the uploaded file, as the host gave it
    std::string dataFilePath;            // KARVEN's fourth argument; empty when not given
    std::optional<std::string> karven;   // KARVEN.EXE to run instead of the one beside us
    bool helpWanted = false;
    friend bool operator==(const HostCall&, const HostCall&) = default;
};

// The arguments after the program name: [--karven PATH] [--] UPLOAD [DATA-FILE].
// Options come first; "--" ends them, so an upload may start with "-".
karv::Outcome<HostCall> parseHostCall(std::span<const std::string_view> arguments);

// KARVEN.EXE's first three arguments, in its order.
struct UploadParts {
    std::string extension;  // what follows the last "." of the name
    std::string fileName;   // the last part of the path
    std::string directory;  // everything before it; "." for a bare name
    friend bool operator==(const UploadParts&, const UploadParts&) = default;
};

// Splits a path naming a file. Refused: an empty path, one ending in "/"
// (a directory), and a name with no extension (no ".", a "." only at the
// start, as in ".profile", or only at the end).
karv::Outcome<UploadParts> splitUploadPath(std::string_view path);

// The usage text, for --help and after a wrong call.
extern const char* const USAGE;

}  // namespace host
