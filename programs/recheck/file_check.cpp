#include "file_check.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "arc_unpacker.h"
#include "console/screen.h"
#include "extractor.h"
#include "file_listing.h"
#include "member_files.h"
#include "processor/ansi_scanner.h"
#include "processor/run_scratch.h"
#include "processor/text_play.h"
#include "regular_file.h"
#include "unique_fd.h"

namespace recheck {
namespace {

constexpr std::size_t READ_CHUNK = 256 * 1024;

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Read only, and without even touching the access time where we may.
karv::RegularFile openForReading(const std::string& path) {
    karv::RegularFile file = karv::openRegularFile(AT_FDCWD, path, karv::Links::NotFollowed, O_NOATIME);
    if (file.error == EPERM) file = karv::openRegularFile(AT_FDCWD, path);
    return file;
}

bool sameTime(const timespec& a, const timespec& b) noexcept { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool sameFileUnchanged(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim) &&
           sameTime(a.st_ctim, b.st_ctim);
}

// Empty when the file read is unchanged and its folder entry still names
// it: a file renamed over meanwhile would otherwise be recorded clean, with
// the old one's hash, under the new one's name.
std::string changedMeanwhile(int fd, const std::string& path, const struct stat& read) {
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !sameFileUnchanged(read, now)) return "changed while it was being checked";
    if (::lstat(path.c_str(), &now) != 0 || !sameFileUnchanged(read, now))
        return "replaced, moved or removed while it was being checked";
    return {};
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

// Reads the file once to its end, for its hash and, for ANSI art, the ANSI
// scanner. Empty when it was read, otherwise why not.
std::string readWhole(int fd, FileRecord& record, karven::AnsiScanner* ansi, std::atomic<std::uint64_t>& bytesRead) {
    thread_local std::vector<std::uint8_t> chunk(READ_CHUNK);
    sha256_ctx hash;
    sha256_init(&hash);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return systemError("cannot read it");
        if (got == 0) break;
        const auto bytes = std::span(chunk.data(), static_cast<std::size_t>(got));
        sha256_update(&hash, bytes.size(), bytes.data());
        if (ansi != nullptr) ansi->feed(bytes);
        offset += got;
        bytesRead += static_cast<std::uint64_t>(got);
    }
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&hash, sizeof digest, digest);
    record.sha256 = hex(digest);
    return {};
}

void addReason(FileRecord& record, Outcome outcome, const std::string& reason) {
    record.outcome = worse(record.outcome, outcome);
    if (!record.reason.empty()) record.reason += "; ";
    record.reason += reason;
}

std::string joined(const archive::ReadReport& report) {
    std::string lines = report.archive.error;
    for (const std::string& line : report.problems) lines += (lines.empty() ? "" : "; ") + line;
    return lines;
}

// The verdict on one scan, as KARVEN's scan step reads SCAN.EXE's line for it.
void judgeScan(const scan::Verdict& verdict, const std::string& scanned, FileRecord& record) {
    switch (verdict.kind) {
    case scan::Verdict::Kind::Clean:
        break;
    case scan::Verdict::Kind::Found:
        record.findings.push_back(verdict.detail);
        addReason(record, Outcome::finding, "virus scan: " + scanned + verdict.detail);
        break;
    case scan::Verdict::Kind::NotScanned:
        addReason(record, Outcome::notChecked, "not scanned: " + scanned + verdict.detail);
        break;
    }
}

// The upload as it stands, as KARVEN places it in VIRITEST for SCAN.EXE.
void virusScan(int fd, scan::Scanner& scanner, FileRecord& record) {
    judgeScan(scanner.scan(fd, 0, record.path), "", record);
}

// A folder of this worker's own under $TMPDIR for one file's members,
// removed with them when done with.
struct MemberFolder {
    scan::PrivateFolder folder;
    karv::UniqueFd fd;
};

karv::Outcome<MemberFolder> makeMemberFolder() {
    karv::Outcome<scan::PrivateFolder> made = scan::PrivateFolder::create();
    if (!made) return karv::Outcome<MemberFolder>::failure(made.error);
    karv::UniqueFd fd(::open(made.value->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return karv::Outcome<MemberFolder>::failure(systemError("cannot open its members' folder"));
    return karv::Outcome<MemberFolder>::success(MemberFolder{std::move(*made.value), std::move(fd)});
}

// KARVEN's ANSI test of what it extracted; true on a finding, after which
// KARVEN scans no further.
bool playTextMembers(int folder, FileRecord& record) {
    console::Screen screen;
    const karven::StepOutcome played = karven::playTextMembers(folder, screen);
    if (played.verdict == karven::Verdict::Infected) {
        record.findings.push_back(KEY_REASSIGNMENT);
        addReason(record, Outcome::finding, played.reason);
        return true;
    }
    if (!played.ok()) addReason(record, Outcome::notChecked, played.reason);
    return false;
}

// Each member as SCAN.EXE scans each file of VIRITEST.
void scanMembers(int folder, scan::Scanner& scanner, FileRecord& record) {
    for (const std::string& name : karven::regularFileNames(folder))
        judgeScan(scan::scanListedFile(scanner, name, folder), name + ": ", record);
}

// KARVEN's test step, then its scan step: the members unpacked into a
// folder, their text played and each scanned. A test that fails ends it.
void checkZip(int fd, scan::Scanner& scanner, FileRecord& record) {
    karv::Outcome<MemberFolder> folder = makeMemberFolder();
    if (!folder) return addReason(record, Outcome::notChecked, "not scanned: cannot unpack it: " + folder.error);
    // Files are checked side by side already: one decoding thread each.
    archive::Limits limits;
    limits.threads = 1;
    // Unpacking reads exactly as the test does, so the test is made again
    // only to tell damage from a member that could not be written.
    const archive::ReadReport unpacked = archive::extractArchive(fd, folder.value->fd.get(), limits);
    if (!unpacked.ok()) {
        const archive::ReadReport tested = archive::testArchive(fd, limits);
        if (tested.overSizeLimit)
            return addReason(record, Outcome::notChecked, "the archive was not tested: " + joined(tested));
        if (!tested.ok()) return addReason(record, Outcome::damaged, "the integrity test failed: " + joined(tested));
        addReason(record, Outcome::notChecked, "not scanned: not every member could be unpacked: " + joined(unpacked));
    }
    if (playTextMembers(folder.value->fd.get(), record)) return;
    scanMembers(folder.value->fd.get(), scanner, record);
}

// What KARVEN's scan of an upload of another kind plays first: the members
// karvunpack unpacks, by the same function.
bool playUnpackedMembers(int fd, const scan::ScanLimits& limits, FileRecord& record) {
    karv::Outcome<MemberFolder> folder = makeMemberFolder();
    if (!folder) {
        addReason(record, Outcome::notChecked, "its members were not tested for ANSI bombs: " + folder.error);
        return false;
    }
    const unpack::MemberFiles unpacked = unpack::unpackMemberFiles(fd, folder.value->fd.get(), limits);
    if (playTextMembers(folder.value->fd.get(), record)) return true;
    if (unpacked.notRead)
        addReason(record, Outcome::notChecked,
                  "not every member could be unpacked, so not all were tested for ANSI bombs: " + *unpacked.notRead);
    return false;
}

// KARVEN's ANSI test: every byte was fed to `ansi` as the file was read.
void judgeAnsi(const karven::AnsiScanner& ansi, FileRecord& record) {
    if (std::optional<std::string> finding = karven::ansiFinding(ansi)) {
        record.findings.push_back(KEY_REASSIGNMENT);
        addReason(record, Outcome::finding, *finding);
    }
}

FileRecord notCheckedBecause(FileRecord record, const std::string& reason) {
    addReason(record, Outcome::notChecked, reason);
    return record;
}

}  // namespace

FileRecord checkFile(const Candidate& file, scan::Scanner& scanner, const scan::ScanLimits& limits,
                     std::atomic<std::uint64_t>& bytesRead) {
    FileRecord record{file.path, file.size, {}, Outcome::clean, {}, {}, std::nullopt, {}};
    const karv::RegularFile opened = openForReading(file.path);
    if (opened.notAFile()) return notCheckedBecause(record, opened.why);
    if (!opened) return notCheckedBecause(record, "cannot open it: " + opened.why);
    const int fd = opened.fd.get();
    const struct stat& before = opened.info;
    if (before.st_dev != file.device || before.st_ino != file.inode)
        return notCheckedBecause(record, "replaced by another file since the folder was read");
    record.size = static_cast<std::uint64_t>(before.st_size);

    console::Screen screen;
    karven::AnsiScanner ansi(screen);
    const bool isAnsi = file.kind == FileKind::ansi;
    if (std::string unread = readWhole(fd, record, isAnsi ? &ansi : nullptr, bytesRead); !unread.empty())
        return notCheckedBecause(record, unread);
    // As KARVEN's run for an upload of this name.
    switch (file.kind) {
    case FileKind::zip:
        checkZip(fd, scanner, record);
        break;
    case FileKind::ansi:
        judgeAnsi(ansi, record);
        if (!playUnpackedMembers(fd, limits, record)) virusScan(fd, scanner, record);
        break;
    case FileKind::other:
        if (!playUnpackedMembers(fd, limits, record)) virusScan(fd, scanner, record);
        break;
    }

    if (std::string changed = changedMeanwhile(fd, file.path, before); !changed.empty()) {
        // Neither the findings nor the hash are those of the file the path names now.
        record.findings.clear();
        record.sha256.clear();
        record.outcome = Outcome::notChecked;
        record.reason = std::move(changed);
    }
    return record;
}

}  // namespace recheck
