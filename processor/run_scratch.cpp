#include "processor/run_scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace karven {

std::optional<std::string> RunScratch::prepare() {
    if (!folder_.empty()) return std::nullopt;
    char name[] = ".karven-run.XXXXXX";
    if (::mkdtemp(name) == nullptr) {
        const int error = errno;
        char here[4096];
        const char* board = ::getcwd(here, sizeof here) ? here : "the board folder";
        return std::string("cannot make a scratch folder in ") + board + ": " + std::strerror(error) +
               "; the board's user must be able to write there";
    }
    folder_ = name;
    return std::nullopt;
}

std::string RunScratch::inside(std::string_view name) const {
    std::string path = folder_;
    path += '/';
    path += name;
    return path;
}

// Only empty folders go: whatever a step could not delete stays for the sysop.
RunScratch::~RunScratch() {
    if (folder_.empty()) return;
    ::rmdir(inside(SCRATCH_DIRECTORY).c_str());
    ::rmdir(folder_.c_str());
}

}  // namespace karven
