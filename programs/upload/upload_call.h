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
    std::string upload{};                       // path of the uploaded file, as the host gave it
    std::optional<std::string> dataFilePath{};  // KARVEN's fourth argument; empty when not given
    std::optional<std::string> karven{};        // KARVEN.EXE to run instead of the one beside us
    bool helpWanted = false;
    bool versionWanted = false;
    std::optional<std::string> board{};       // the folder KARVEN works in
    std::optional<std::string> quarantine{};  // where a kept upload that did not pass goes
    std::optional<std::string> checkBoard{};  // --check: the board folder to try; no upload then
    bool noTerminal = false;
    bool cp437 = false;                // the frame in CP437 bytes, for a caller's DOS terminal
    std::optional<bool> memberAnsi{};  // KARVEN_MEMBER_ANSI, when an option sets it
    std::optional<bool> scanAll{};     // KARVEN_SCAN_ALL, when an option sets it
    friend bool operator==(const HostCall&, const HostCall&) = default;
};

// The arguments after the program name:
//   [OPTION...] [--] UPLOAD   or   [OPTION...] --path-words WORD...
//   or   --check BOARD [--karven PATH] [--quarantine DIR]
// Options come first; "--" ends them, so an upload may start with "-".
// After --path-words the upload is every word left, joined with one space
// each: what a host that cuts its command line at each space made of it.
karv::Outcome<HostCall> parseHostCall(std::span<const std::string_view> arguments);

// KARVEN.EXE's first three arguments, in its order.
struct UploadParts {
    std::string extension;  // what follows the last "." of the name; empty when it has none
    std::string fileName;   // the last part of the path
    std::string directory;  // everything before it; "." for a bare name
    friend bool operator==(const UploadParts&, const UploadParts&) = default;
};

// Splits a path naming a file. Refused: an empty path and one ending in "/"
// (a directory). A name with no "." (or one only at the start, as in
// ".profile") has an empty extension.
karv::Outcome<UploadParts> splitUploadPath(std::string_view path);

// What the program is; --help prints it before the usage.
extern const char* const ABOUT;
// The usage text, for --help and after a wrong call.
extern const char* const USAGE;

}  // namespace host
