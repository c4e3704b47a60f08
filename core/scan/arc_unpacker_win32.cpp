// ARC and PAK on Windows: nomarch has no Windows build, so every ARC
// archive is "not scanned" there. The private folder is made as on Linux.
#include <cstring>

#include "arc_unpacker.h"
#include "run_temporary_folder.h"
#include "windows_paths.h"

namespace scan {

karv::Outcome<PrivateFolder> PrivateFolder::create() {
    const std::filesystem::path base = karv::temporaryBase();
    for (;;) {
        std::filesystem::path folder = base / ("SCAN.EXE." + karv::randomNameSuffix());
        if (::CreateDirectoryW(folder.c_str(), nullptr))
            return karv::Outcome<PrivateFolder>::success(PrivateFolder(std::move(folder)));
        if (const DWORD error = ::GetLastError(); error != ERROR_ALREADY_EXISTS)
            return karv::Outcome<PrivateFolder>::failure("cannot make a temporary folder in " + base.string() + ": " +
                                                         std::strerror(karv::errnoOf(error)));
    }
}

std::optional<std::string> unpackArc(int, const PrivateFolder&) {
    return "the ARC unpacker nomarch cannot be started: there is none for Windows";
}

}  // namespace scan
