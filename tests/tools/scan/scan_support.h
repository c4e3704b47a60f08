#pragma once
// What the scanner tests share: the program, its test database, EICAR.
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace scan_test {

inline const std::filesystem::path SCANNER = SCAN_EXE;
inline const std::filesystem::path TEST_SIGNATURES = SCAN_SIGNATURES;
inline const std::filesystem::path ZIP = ZIP_PROGRAM;

// The standard anti-virus test file, put together at run time so that no
// source file is itself a test virus.
inline std::string eicar() {
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// The processor's own call.
inline const std::vector<std::string> SCAN_EVERYTHING{"/NOMEM", "/NOPAUSE", "*.*"};

inline ProcessResult runScanner(const std::filesystem::path& directory,
                                std::vector<std::pair<std::string, std::string>> environment,
                                const std::vector<std::string>& arguments = SCAN_EVERYTHING,
                                bool unprivileged = false) {
    std::vector<std::string> command{SCANNER.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProcess(command, {directory, std::move(environment), unprivileged});
}

// Info-ZIP's zip, storing the file without its folder.
inline ProcessResult zipFile(const std::filesystem::path& archive, const std::filesystem::path& file) {
    return runProcess({ZIP.string(), "-q", "-j", archive.string(), file.string()}, {});
}

}  // namespace scan_test
