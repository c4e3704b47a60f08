#include "fuzz_entry.h"
#include "write_all.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "extractor.h"
#include "unique_fd.h"

namespace archive {
namespace {

constexpr Limits SCRATCH_LIMITS{uint64_t{64} << 20, 4096, 1};

// The scratch folder holds only plain files the extractor wrote.
void removeFolder(const std::string& path) {
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string_view{entry->d_name} != "." && std::string_view{entry->d_name} != "..")
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::closedir(dir);
    }
    ::rmdir(path.c_str());
}

}  // namespace

int readArchiveBytes(const uint8_t* data, size_t size) {
    karv::UniqueFd archive{::memfd_create("archive", MFD_CLOEXEC)};
    if (!archive || !karv::writeAll(archive.get(), data, size)) return 0;
    (void)testArchive(archive.get(), SCRATCH_LIMITS);
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = std::string{tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"} + "/karvfuzz.XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr) return 0;
    {
        karv::UniqueFd dir{::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (dir) (void)extractArchive(archive.get(), dir.get(), SCRATCH_LIMITS);
    }
    removeFolder(scratch);
    return 0;
}

}  // namespace archive
