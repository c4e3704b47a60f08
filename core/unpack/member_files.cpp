#include "member_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "arc_unpacker.h"
#include "archive_kind.h"
#include "extractor.h"
#include "mapped_file.h"
#include "member_name.h"
#include "positioned_io.h"
#include "regular_file.h"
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
    const long long got = karv::readAt(fd, start.data(), start.size(), 0);
    if (got <= 0) return ArchiveKind::None;
    return scan::archiveAtStart(scan::Bytes(start.data(), static_cast<std::size_t>(got))).kind;
}

class FolderWriter {
public:
    FolderWriter(int folder, Budget& budget) noexcept : folder_(folder), budget_(budget) {}

    std::optional<std::string> write(const Member& member, int fd) {
        const std::string name = names_.take(member.storedName);
        if (std::optional<std::string> failure = writeFile(name, fd, nullptr)) return failure;
        const std::string path = archive::laidOutPath(member.storedName);
        // A link's own file is empty: its bytes are known once it is followed.
        // A path out of the archive names no member, even as the top folder.
        if (!path.empty() && member.symbolicLink.empty() && (member.hardLink.empty() || member.size > 0))
            written_[path] = name;
        // A hard link's bytes come with one of its names (cpio gives them to
        // the last), and every name shows them.
        if (!member.hardLink.empty())
            links_.push_back({path, archive::laidOutPath(member.hardLink), member.size > 0, false});
        if (!member.symbolicLink.empty())
            links_.push_back({path, archive::linkedPath(member.storedName, member.symbolicLink), false, true});
        return std::nullopt;
    }

    // Each name that is a link gets, as a file of its own, the bytes it
    // shows once extracted, whichever order the members came in.
    std::optional<std::string> writeLinks() {
        std::map<std::string, std::string> leadsTo;
        for (const Link& link : links_) {
            if (link.name.empty() || link.target.empty()) continue;
            if (!link.bytesHere) {
                leadsTo.emplace(link.name, link.target);
            } else if (std::optional<std::string> failure = copyUnder(written_.at(link.name), link.target)) {
                return failure;
            }
        }
        const auto reached =
            archive::followLinks(leadsTo, [this](const std::string& path) { return written_.contains(path); });
        for (const auto& [link, end] : reached)
            if (std::optional<std::string> failure = copyUnder(written_.at(end), link)) return failure;
        // Extracted, it shows a file of the machine, which may hold anything.
        for (const Link& link : links_)
            if (link.symbolic && !written_.contains(link.name) &&
                archive::isListingDescription(archive::flatMemberName(link.name)))
                return "the member " + link.name + " is a link to a file the archive does not hold";
        return std::nullopt;
    }

private:
    struct Link {
        std::string name;    // the link's own path
        std::string target;  // the path whose bytes it shows
        bool bytesHere;      // a hard link that came with the bytes
        bool symbolic;
    };

    std::optional<std::string> copyUnder(const std::string& file, const std::string& path) {
        const karv::RegularFile source = karv::openRegularFile(folder_, file);
        if (!source) return "cannot read the member " + file + ": " + source.why;
        const std::string name = names_.take(path);
        if (std::optional<std::string> failure = writeFile(name, source.fd.get(), &budget_)) return failure;
        written_[path] = name;
        return std::nullopt;
    }

    // A copy counts against the scan size limit like a member: a thousand
    // links to one large member are a thousand files to play.
    std::optional<std::string> writeFile(const std::string& name, int fd, Budget* budget) {
        const karv::UniqueFd file = karv::createNewFile(folder_, name);
        if (!file) return "cannot write the member " + name + ": " + std::strerror(errno);
        std::array<unsigned char, COPY_BLOCK> block;
        for (off_t at = 0;;) {
            const long long got = karv::readAt(fd, block.data(), block.size(), at);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return "cannot read the member " + name + ": " + std::strerror(errno);
            if (got == 0) return std::nullopt;
            if (budget != nullptr)
                if (std::optional<std::string> over = budget->takeBytes(static_cast<std::uint64_t>(got))) return over;
            if (!karv::writeAll(file.get(), block.data(), static_cast<std::size_t>(got)))
                return "cannot write the member " + name + ": " + std::strerror(errno);
            at += got;
        }
    }

    int folder_;
    Budget& budget_;
    archive::FolderNames names_;
    // Each laid-out path and the file that holds its bytes, the last of one path winning.
    std::map<std::string, std::string> written_;
    std::vector<Link> links_;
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
    });
    if (report.notRead && !files.notRead) files.notRead = report.notRead;
}

// What an unpacker left in its folder, however deep, as members of their
// own, in name order; only regular files, nothing followed.
std::optional<std::string> takeUnpacked(const std::filesystem::path& folder, Budget& budget, FolderWriter& out) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error); !error && entry != fs::recursive_directory_iterator();
         entry.increment(error))
        if (entry->is_regular_file(error) && !entry->is_symlink(error)) found.push_back(entry->path());
    if (error) return "cannot list what was unpacked: " + error.message();
    std::ranges::sort(found);
    // A name this code page cannot carry (Windows) cannot be named to the file calls.
    try {
        for (const fs::path& path : found) {
            const karv::RegularFile member = karv::openRegularFile(AT_FDCWD, path.string());
            if (!member) return "cannot read an unpacked member";
            if (std::optional<std::string> over = budget.takeMember()) return over;
            if (std::optional<std::string> over = budget.takeBytes(static_cast<std::uint64_t>(member.info.st_size)))
                return over;
            if (std::optional<std::string> failed = out.write({path.filename().string(), 0, false}, member.fd.get()))
                return failed;
        }
    } catch (const std::exception&) {
        return "cannot read an unpacked member";
    }
    return std::nullopt;
}

// ARJ and ARC, which neither libarchive nor libclamav unpacks into files:
// 7-Zip's reader (package p7zip-full) or nomarch, after the headers were
// found whole and within the limits, as the scan does for ARC.
std::optional<std::string> unpackWithProgram(int fd, ArchiveKind kind, Budget& budget, FolderWriter& out) {
    const scan::MappedFile file(fd);
    if (!file.readable()) return std::string("cannot be read");
    const bool arj = kind == ArchiveKind::Arj;
    const std::optional<scan::ArcListing> listing =
        arj ? scan::readArjListing(file.bytes()) : scan::readArcListing(file.bytes());
    if (!listing) return std::nullopt;  // no member to play
    if (listing->damaged) return "damaged " + std::string(scan::archiveKindName(kind)) + " archive";
    if (listing->unpackedBytes > budget.limits().maxScanSize) return std::string("over the scan size limit");
    if (listing->members > budget.limits().maxFiles) return std::string("over the file count limit");
    karv::Outcome<scan::PrivateFolder> folder = scan::PrivateFolder::create();
    if (!folder) return folder.error;
    const std::optional<std::string> failed =
        arj ? scan::unpackArj(fd, *folder.value) : scan::unpackArc(fd, *folder.value);
    if (failed) return failed;
    return takeUnpacked(folder.value->path(), budget, out);
}

}  // namespace

MemberFiles unpackMemberFiles(int fd, int folder, const scan::ScanLimits& limits) {
    MemberFiles files;
    const ArchiveKind kind = kindAtStart(fd);
    Budget budget(limits);
    FolderWriter out(folder, budget);
    if (kind == ArchiveKind::Zip) {
        // A ZIP under another name: as KARVEN extracts one under its own.
        archive::Limits whole;
        whole.threads = 1;
        const archive::ReadReport report = archive::extractArchive(fd, folder, whole);
        if (!report.ok()) files.notRead = !report.archive.ok() ? report.archive.error : report.problems.front();
    } else if (kind == ArchiveKind::Arj || kind == ArchiveKind::Arc)
        files.notRead = unpackWithProgram(fd, kind, budget, out);
    else if (readsMembersOf(kind))
        unpackInto(fd, kind, 0, budget, out, files);
    // A tar that is an ISO too (or the other way round) is read as each, as the scan reads it.
    const scan::MappedFile file(fd);
    for (const ArchiveKind other : scan::otherKindsAtStart(file.bytes(), kind))
        if (!files.notRead && readsMembersOf(other)) unpackInto(fd, other, 0, budget, out, files);
    if (!files.notRead) files.notRead = out.writeLinks();
    return files;
}

}  // namespace unpack
