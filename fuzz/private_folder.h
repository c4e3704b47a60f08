#pragma once
// A folder of the fuzz target's own under $TMPDIR (or /tmp), made at the
// first input and named in TMPDIR for the code under test, which must leave
// it empty after every input: nothing but plain files was written, and all
// of it inside. Removed at exit.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_require.h"

namespace fuzz {

inline bool isEmptyFolder(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") empty = false;
    }
    ::closedir(dir);
    return empty;
}

// Never destroyed: the exit handler still reads it.
inline const std::string& privateTemporaryFolder(std::string_view target) {
    static const std::string* const folder = [target] {
        const char* tmp = std::getenv("TMPDIR");
        auto* made = new std::string(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
                                     std::string(target) + "_fuzz.XXXXXX");
        FUZZ_REQUIRE(::mkdtemp(made->data()) != nullptr);
        FUZZ_REQUIRE(::setenv("TMPDIR", made->c_str(), 1) == 0);
        std::atexit([] { ::rmdir(folder->c_str()); });
        return made;
    }();
    return *folder;
}

}  // namespace fuzz
