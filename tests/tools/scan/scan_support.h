#pragma once
// What the scanner tests share: the program, its test database, EICAR.
#include <filesystem>
#include <fstream>
#include <iterator>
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

// What SCAN.EXE prints for a finding of the test database, after the name.
inline const std::string FOUND = ": Karven.Test.EICAR-NDB.UNOFFICIAL FOUND\n";

inline std::string summary(int scanned, int infected, int notScanned) {
    return "Files scanned: " + std::to_string(scanned) + ", infected: " + std::to_string(infected) +
           ", not scanned: " + std::to_string(notScanned) + ".\n";
}

// Text enough for every archiver to compress rather than store.
inline std::string prose() {
    std::string text;
    for (int line = 0; line < 100; ++line)
        text += "The quick brown fox jumps over the lazy dog " + std::to_string(line) + "\r\n";
    return text;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The processor's own call.
inline const std::vector<std::string> SCAN_EVERYTHING{"/NOMEM", "/NOPAUSE", "*.*"};

inline ProcessResult runScanner(const std::filesystem::path& directory,
                                std::vector<std::pair<std::string, std::string>> environment,
                                const std::vector<std::string>& arguments = SCAN_EVERYTHING) {
    std::vector<std::string> command{SCANNER.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProcess(command, {directory, std::move(environment)});
}

// Info-ZIP's zip, storing the file without its folder.
inline ProcessResult zipFile(const std::filesystem::path& archive, const std::filesystem::path& file) {
    return runProcess({ZIP.string(), "-q", "-j", archive.string(), file.string()}, {});
}

}  // namespace scan_test
