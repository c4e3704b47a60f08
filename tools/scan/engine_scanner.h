#pragma once
// Scanning in this process with libclamav.
#include <memory>
#include <string>

#include "outcome.h"
#include "scanner.h"

namespace scan {

// Where freshclam keeps the system's signatures.
std::string systemDatabaseDirectory();

// Loads every signature database in the directory and compiles the engine
// once. A directory that yields no signatures is a failure.
karv::Outcome<std::unique_ptr<Scanner>> loadEngine(const std::string& databaseDirectory);

} // namespace scan
