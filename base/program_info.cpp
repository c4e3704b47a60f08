#include "program_info.h"

#include <cstdio>

#include "version.h"

namespace karv {

void printVersion(std::string_view name) {
    std::printf("%.*s %s\n", static_cast<int>(name.size()), name.data(), VERSION);
}

bool answeredInfoCall(int argc, const char* const* argv, std::string_view name, std::string_view help) {
    if (argc != 2) return false;
    const std::string_view question = argv[1];
    if (question == "--version") {
        printVersion(name);
    } else if (question == "--help") {
        std::fwrite(help.data(), 1, help.size(), stdout);
    } else {
        return false;
    }
    return true;
}

}  // namespace karv
