#pragma once
// What every program answers alike: "--help" and "--version", each only as
// the whole call, so that no other call changes its meaning.
#include <string_view>

namespace karv {

// "NAME VERSION", one line.
void printVersion(std::string_view name);

// When the call is exactly PROGRAM --help or PROGRAM --version, prints the
// help text or the version on standard output and returns true.
bool answeredInfoCall(int argc, const char* const* argv, std::string_view name, std::string_view help);

}  // namespace karv
