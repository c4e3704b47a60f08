#include "member_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "archive_kind.h"
#include "member_name.h"
#include "unique_fd.h"
#include "unpacker.h"
#include "write_all.h"

namespace unpack {
namespace {

// Enough for every kind's mark: an ISO 9660 volume's is at 32769.
constexpr std::size_t KIND_MARK_REACH = 64 * 1024;
constexpr std::size_t COPY_BLOCK = 64 * 1024;

ArchiveKind kindAtStart(int fd) {
    std::array<unsigned char, KIND_MARK_REACH> start;
    const ssize_t got = ::pread(fd, start.data(), start.size(), 0);
    if (got <= 0) return ArchiveKind::None;
    return scan::archiveAtStart(scan::Bytes(start.data(), static_cast<std::size_t>(got))).kind;
}

class FolderWriter {
public:
    explicit FolderWriter(int folder) noexcept : folder_(folder) {}

    std::optional<std::string> write(const Member& member, int fd) {
        const std::string name = freeName(member.storedName);
        const karv::UniqueFd file(
            ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) return "cannot write the member " + name + ": " + std::strerror(errno);
        std::array<unsigned char, COPY_BLOCK> block;
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(fd, block.data(), block.size(), at);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return "cannot read the member " + name + ": " + std::strerror(errno);
            if (got == 0) return std::nullopt;
            if (!karv::writeAll(file.get(), block.data(), static_cast<std::size_t>(got)))
                return "cannot write the member " + name + ": " + std::strerror(errno);
            at += got;
        }
    }

private:
    std::string freeName(const std::string& stored) {
        const std::string_view flat = archive::flatMemberName(stored);
        const std::string base = flat.empty() ? "MEMBER" : std::string(flat);
        std::string name = base;
        for (unsigned n = 2; !taken_.insert(name).second; ++n) name = base + "~" + std::to_string(n);
        return name;
    }

    int folder_;
    std::set<std::string> taken_;
};

void unpackInto(int fd, ArchiveKind kind, std::uint32_t depth, Budget& budget, FolderWriter& out, MemberFiles& files) {
    const LayerReport report = unpackLayer(fd, kind, budget, [&](const Member& member, int content) {
        if (files.notRead) return;
        const ArchiveKind inner =
            scan::isCompressedStream(kind) && !member.afterEnd ? kindAtStart(content) : ArchiveKind::None;
        if (readsMembersOf(inner)) {
            if (depth + 1 >= budget.limits().maxRecursion)
                files.notRead = "over the recursion limit";
            else
                unpackInto(content, inner, depth + 1, budget, out, files);
            return;
        }
        files.notRead = out.write(member, content);
        files.written += files.notRead ? 0 : 1;
    });
    if (report.notRead && !files.notRead) files.notRead = report.notRead;
}

}  // namespace

MemberFiles unpackMemberFiles(int fd, int folder, const scan::ScanLimits& limits) {
    MemberFiles files;
    const ArchiveKind kind = kindAtStart(fd);
    if (!readsMembersOf(kind)) return files;
    Budget budget(limits);
    FolderWriter out(folder);
    unpackInto(fd, kind, 0, budget, out, files);
    return files;
}

}  // namespace unpack
