// The extractor's reading of an untrusted archive: testing it, then
// extracting it flat into a scratch folder. The scratch folders are made in
// a private folder of this process, which must be empty again after every
// input: nothing but plain files was written, and all of it inside.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_require.h"
#include "fuzz_entry.h"

namespace {

std::string makePrivateFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/karvunzip_fuzz.XXXXXX";
    FUZZ_REQUIRE(::mkdtemp(folder.data()) != nullptr);
    return folder;
}

// Where readArchiveBytes makes its scratch folders, from the first input on,
// removed at exit. Never destroyed: the exit handler still reads it.
const std::string& scratchParent() {
    static const std::string* const parent = [] {
        const auto* folder = new std::string(makePrivateFolder());
        FUZZ_REQUIRE(::setenv("TMPDIR", folder->c_str(), 1) == 0);
        std::atexit([] { ::rmdir(scratchParent().c_str()); });
        return folder;
    }();
    return *parent;
}

bool isEmptyFolder(const std::string& path) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& parent = scratchParent();
    archive::readArchiveBytes(data, size);
    FUZZ_REQUIRE(isEmptyFolder(parent));
    return 0;
}
