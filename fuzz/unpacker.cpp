// The unpacker of the kinds other than ZIP, ARJ, LHA and ARC on untrusted
// bytes: read as the kind they are told as, as the scanner reads them; bytes
// of no such kind are read as the kind their first byte picks, from the next
// byte on, so that every reader meets every shape.
// Within small limits, every member shown is a plain file of the size said,
// within the file size limit, all of them within the scan size and file
// count limits; a second reading shows the same; and the private folder the
// members' files are made in is empty again after every input.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_require.h"
#include "fuzz/private_folder.h"
#include "unique_fd.h"
#include "unpacker.h"

// libarchive allocates what a header says (a 7-Zip header's sizes, a cpio
// name's length), gigabytes from a few hundred bytes, and touches little of
// it; under AddressSanitizer each such block costs an eighth of its size in
// shadow. Such a block is refused here, as a machine with a memory limit
// would, and libarchive then fails the file, which is not scanned.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024:allocator_may_return_null=1"; }

namespace {

using scan::ArchiveKind;

std::vector<ArchiveKind> kindsRead() {
    std::vector<ArchiveKind> kinds;
    for (int k = static_cast<int>(ArchiveKind::None); k <= static_cast<int>(ArchiveKind::Sqz); ++k)
        if (unpack::unpackerReads(static_cast<ArchiveKind>(k))) kinds.push_back(static_cast<ArchiveKind>(k));
    return kinds;
}

struct Shown {
    std::string name;
    std::uint64_t size;
    bool afterEnd;
    std::uint64_t sum;  // of the bytes, to tell two readings apart
    friend bool operator==(const Shown&, const Shown&) = default;
};

std::uint64_t sumOf(int fd, std::uint64_t size) {
    std::uint64_t sum = 0, at = 0;
    unsigned char buffer[1 << 14];
    while (at < size) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
        FUZZ_REQUIRE(got > 0);
        for (ssize_t i = 0; i < got; ++i) sum = sum * 1099511628211u + buffer[i] + 1;
        at += static_cast<std::uint64_t>(got);
    }
    return sum;
}

struct Reading {
    std::vector<Shown> members;
    unpack::LayerReport report;
};

Reading read(int fd, ArchiveKind kind, const scan::ScanLimits& limits) {
    unpack::Budget budget(limits);
    Reading reading;
    std::uint64_t bytes = 0;
    reading.report = unpack::unpackLayer(fd, kind, budget, [&](const unpack::Member& member, int memberFd) {
        struct stat info {};
        FUZZ_REQUIRE(::fstat(memberFd, &info) == 0);
        FUZZ_REQUIRE(S_ISREG(info.st_mode));
        FUZZ_REQUIRE(static_cast<std::uint64_t>(info.st_size) == member.size);
        FUZZ_REQUIRE(member.size < limits.maxFileSize);
        FUZZ_REQUIRE(member.layers >= 1);
        bytes += member.size;
        reading.members.push_back({member.storedName, member.size, member.afterEnd, sumOf(memberFd, member.size)});
    });
    FUZZ_REQUIRE(reading.report.members == reading.members.size());
    FUZZ_REQUIRE(reading.members.size() <= limits.maxFiles);
    FUZZ_REQUIRE(bytes <= limits.maxScanSize);
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<ArchiveKind> kinds = kindsRead();
    const std::string& folder = fuzz::privateTemporaryFolder("unpacker");
    if (size == 0) return 0;
    const scan::ArchiveFound told = scan::identifyArchive(scan::Bytes(data, size));
    const bool asTold = told.offset == 0 && unpack::unpackerReads(told.kind);
    const ArchiveKind kind = asTold ? told.kind : kinds[data[0] % kinds.size()];
    const std::size_t skipped = asTold ? 0 : 1;
    karv::UniqueFd file(::memfd_create("unpacker-fuzz", MFD_CLOEXEC));
    FUZZ_REQUIRE(static_cast<bool>(file));
    FUZZ_REQUIRE(::write(file.get(), data + skipped, size - skipped) == static_cast<ssize_t>(size - skipped));
    // Small enough that a few kilobytes of input reach every limit.
    const scan::ScanLimits limits{1 << 20, 4 << 20, 64, 4};
    const Reading first = read(file.get(), kind, limits);
    FUZZ_REQUIRE(fuzz::isEmptyFolder(folder));
    const Reading second = read(file.get(), kind, limits);
    FUZZ_REQUIRE(first.members == second.members && first.report.notRead == second.report.notRead);
    FUZZ_REQUIRE(fuzz::isEmptyFolder(folder));
    return 0;
}
