#include "extractor.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "archive_source.h"
#include "member_decoder.h"
#include "member_name.h"
#include "positioned_io.h"
#include "regular_file.h"
#include "replacement_file.h"
#include "unique_fd.h"
#ifdef _WIN32
#include "windows_paths.h"
#endif

namespace archive {
namespace {

constexpr mode_t EXTRACTED_MODE = 0644;
// A Unix mode's kind bits, as the archive stores them whatever the system.
constexpr zip_uint32_t UNIX_KIND = 0170000;
constexpr zip_uint32_t UNIX_LINK = 0120000;
// A helper thread costs about a millisecond to start and to open its own
// copy of the archive; it pays off only with a few MiB to decode.
constexpr uint64_t BYTES_PER_THREAD = 4 << 20;

unsigned threadsFor(unsigned most, uint64_t declaredBytes) {
    return static_cast<unsigned>(std::min<uint64_t>(most, 1 + declaredBytes / BYTES_PER_THREAD));
}

void addSaturating(uint64_t& total, uint64_t bytes) {
    if (__builtin_add_overflow(total, bytes, &total)) total = UINT64_MAX;
}

Result<struct stat> regularFile(int fd) {
    using R = Result<struct stat>;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return R::failure(systemFailure("cannot read the archive", errno).error);
    if (!S_ISREG(info.st_mode)) return R::failure("the archive is not a regular file");
    return R::success(info);
}

// The archive open for libzip; every thread opens one over the same file.
struct ReadOnlyArchive {
    std::unique_ptr<ArchiveSource> source;
    ZipHandle zip;
};

Result<ReadOnlyArchive> openReadOnly(int fd, const struct stat& file) {
    using R = Result<ReadOnlyArchive>;
    ReadOnlyArchive archive{std::make_unique<ArchiveSource>(fd, static_cast<uint64_t>(file.st_size), file.st_mtime),
                            nullptr};
    auto zip = openZip(*archive.source, ZIP_RDONLY);
    if (!zip) return R::failure(zip.error);
    archive.zip = std::move(*zip.value);
    return R::success(std::move(archive));
}

// Whether libzip, which decodes the methods we do not, reads entry `index`
// as the layout does.
bool libzipAgrees(zip_t* za, zip_uint64_t index, const LayoutEntry& e) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0) return false;
    constexpr zip_uint64_t needed =
        ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    return (st.valid & needed) == needed && st.name == e.name && st.size == e.size &&
           st.comp_size == e.compressedSize && st.crc == e.crc && st.comp_method == e.method;
}

bool storedAsLink(zip_t* za, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    return zip_file_get_external_attributes(za, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX &&
           ((attributes >> 16) & UNIX_KIND) == UNIX_LINK;
}

// The archive's one reading, and libzip's, which must be the same.
struct ListedArchive {
    struct stat file;
    ReadOnlyArchive archive;
    std::vector<MemberInfo> members;
};

Result<ListedArchive> openAndList(int fd, const Limits& limits) {
    using R = Result<ListedArchive>;
    auto file = regularFile(fd);
    if (!file) return R::failure(file.error);
    auto layout = readLayout(fd, static_cast<uint64_t>(file.value->st_size), limits.maxMembers);
    if (!layout) return R::failure(layout.error);
    auto archive = openReadOnly(fd, *file.value);
    if (!archive) return R::failure(archive.error);
    zip_t* za = archive.value->zip.get();
    std::vector<LayoutEntry>& entries = layout.value->entries;
    const auto libzipDiffers = [] { return R::failure("damaged archive: libzip reads it otherwise"); };
    if (zip_get_num_entries(za, 0) != static_cast<zip_int64_t>(entries.size())) return libzipDiffers();
    std::vector<MemberInfo> members(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!libzipAgrees(za, i, entries[i])) return libzipDiffers();
        members[i] = {i, std::move(entries[i]), storedAsLink(za, i)};
    }
    return R::success({*file.value, std::move(*archive.value), std::move(members)});
}

std::string problemLine(const MemberInfo& member, const std::string& reason) {
    return member.entry.name + ": " + reason;
}

// Runs `work(decoder, zip, job)` for every job, on up to `threads` threads
// that each take the next job left; the calling thread is one of them. The
// helpers' archives are opened here, one after the other: libzip's opening
// converts times, and the C library's time zone state is shared.
template <typename Work>
void runJobs(int fd, const ListedArchive& listed, unsigned threads, const std::atomic<bool>& stop, Work work) {
    const size_t jobCount = listed.members.size();
    std::atomic<size_t> next{0};
    auto worker = [&](zip_t* za) {
        MemberDecoder decoder;
        for (size_t job; !stop && (job = next++) < jobCount;) work(decoder, za, job);
    };
    std::vector<ReadOnlyArchive> own;
    for (size_t i = 1; i < std::min<size_t>(threads, jobCount); ++i) {
        auto archive = openReadOnly(fd, listed.file);
        if (!archive) break;
        own.push_back(std::move(*archive.value));
    }
    std::vector<std::thread> helpers;
    for (ReadOnlyArchive& archive : own) helpers.emplace_back(worker, archive.zip.get());
    worker(listed.archive.zip.get());
    for (std::thread& helper : helpers) helper.join();
}

class NullSink final : public ByteSink {
public:
    Status take(std::span<const uint8_t>) override { return Status::success(); }
};

// The bytes all threads may still read, counted as they are decoded.
class SizeBudget {
public:
    explicit SizeBudget(uint64_t limit) noexcept : limit_(limit) {}
    bool spend(uint64_t bytes) noexcept {
        if (used_.fetch_add(bytes) + bytes <= limit_) return true;
        exhausted_ = true;
        return false;
    }
    const std::atomic<bool>& exhausted() const noexcept { return exhausted_; }
    uint64_t limit() const noexcept { return limit_; }

private:
    uint64_t limit_;
    std::atomic<uint64_t> used_{0};
    std::atomic<bool> exhausted_{false};
};

class BudgetedSink final : public ByteSink {
public:
    BudgetedSink(ByteSink& sink, SizeBudget& budget) noexcept : sink_(sink), budget_(budget) {}
    Status take(std::span<const uint8_t> bytes) override {
        if (!budget_.spend(bytes.size()))
            return Status::failure("over the size limit of " + std::to_string(budget_.limit()) + " bytes");
        return sink_.take(bytes);
    }

private:
    ByteSink& sink_;
    SizeBudget& budget_;
};

class FileSink final : public ByteSink {
public:
    explicit FileSink(ReplacementFile& file) noexcept : file_(file) {}
    Status take(std::span<const uint8_t> bytes) override { return file_.write(bytes.data(), bytes.size()); }

private:
    ReplacementFile& file_;
};

// Decodes the member's bytes and only counts them.
Status checkMember(MemberDecoder& decoder, int archiveFd, zip_t* za, const MemberInfo& member, SizeBudget& budget) {
    NullSink null;
    BudgetedSink sink{null, budget};
    return decoder.decode(archiveFd, za, member, sink);
}

Status extractMember(MemberDecoder& decoder, int archiveFd, zip_t* za, const MemberInfo& member,
                     const std::string& fileName, int dirFd, SizeBudget& budget) {
    ReplacementFile file;
    Status s = file.open(dirFd, fileName, EXTRACTED_MODE, Durability::Cached);
    if (!s.ok()) return s;
    FileSink written{file};
    BudgetedSink sink{written, budget};
    if (s = decoder.decode(archiveFd, za, member, sink); !s.ok()) return s;
    return file.commit();
}

#ifdef _WIN32
// A name Windows would take for a device or a stream, or refuse, is no name
// of a file there; and Windows sees no case in names, by its own table.
bool usableHere(std::string_view flat) { return !flat.empty() && !windowsRefusesName(flat); }

std::string sameFileKey(const std::string& name) {
    std::wstring wide = karv::wideOf(name);
    ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    std::string key(wide.size() * sizeof(wchar_t), '\0');
    std::memcpy(key.data(), wide.data(), key.size());
    return key;
}
#else
bool usableHere(std::string_view flat) { return !flat.empty(); }

const std::string& sameFileKey(const std::string& name) { return name; }
#endif

// Every member but a folder gets a file of its own, so that each one is
// there to be scanned: one whose flat name an earlier member took, or that
// has no usable name, gets a numbered name no other member has.
std::vector<std::string> fileNamesFor(const std::vector<MemberInfo>& members) {
    FolderNames taken;
    std::vector<std::string> names(members.size());
    for (size_t i = 0; i < members.size(); ++i)
        if (!members[i].folder()) names[i] = taken.take(members[i].entry.name);
    return names;
}

constexpr std::size_t LONGEST_LINK = 4096;

// The path a member stored as a link holds, as it was extracted.
std::optional<std::string> linkText(int dirFd, const std::string& fileName) {
    const karv::RegularFile file = karv::openRegularFile(dirFd, fileName);
    if (!file) return std::nullopt;
    std::string text(LONGEST_LINK, '\0');
    const ssize_t got = karv::readAt(file.fd.get(), text.data(), text.size(), 0);
    if (got < 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    return text;
}

// A copy of one extracted file under another name, within the size budget.
Status copyExtracted(int dirFd, const std::string& from, const std::string& to, SizeBudget& budget) {
    const karv::RegularFile source = karv::openRegularFile(dirFd, from);
    if (!source) return Status::failure("cannot read " + from + ": " + source.why);
    ReplacementFile file;
    if (Status s = file.open(dirFd, to, EXTRACTED_MODE, Durability::Cached); !s.ok()) return s;
    std::vector<uint8_t> block(64 * 1024);
    for (;;) {
        const ssize_t got = karv::readAt(source.fd.get(), block.data(), block.size(), file.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return systemFailure("cannot read " + from, errno);
        if (got == 0) return file.commit();
        if (!budget.spend(static_cast<uint64_t>(got)))
            return Status::failure("over the size limit of " + std::to_string(budget.limit()) + " bytes");
        if (Status s = file.write(block.data(), static_cast<std::size_t>(got)); !s.ok()) return s;
    }
}

// Unzip makes a member stored as a Unix symbolic link a link, which shows
// the bytes of what it leads to: each gets those of the member it names as a
// file of its own, chains too. A listing description that leads out of the
// archive would show a file of the machine, so it is a member not read.
void copyLinkedMembers(int dirFd, const std::vector<MemberInfo>& members, std::vector<std::string> names,
                       SizeBudget& budget, ReadReport& report) {
    std::set<std::string> taken(names.begin(), names.end());
    std::map<std::string, std::string> fileOf;
    std::map<std::string, std::size_t> linkAt;
    std::map<std::string, std::string> leadsTo;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string path = laidOutPath(members[i].entry.name);
        if (members[i].folder() || path.empty()) continue;
        if (!members[i].symbolicLink) {
            fileOf[path] = names[i];
        } else if (std::optional<std::string> text = linkText(dirFd, names[i])) {
            linkAt[path] = i;
            leadsTo[path] = linkedPath(members[i].entry.name, *text);
        }
    }
    const auto reached = followLinks(leadsTo, [&fileOf](const std::string& path) { return fileOf.contains(path); });
    std::set<std::string> followed;
    for (const auto& [link, end] : reached) {
        const std::size_t index = linkAt.at(link);
        std::string name = names[index];
        for (unsigned n = 2; !taken.insert(name).second; ++n) name = names[index] + "~" + std::to_string(n);
        if (Status s = copyExtracted(dirFd, fileOf.at(end), name, budget); !s.ok())
            return report.problems.push_back(problemLine(members[index], s.error));
        followed.insert(link);
    }
    for (const auto& [link, index] : linkAt)
        if (!followed.contains(link) && isListingDescription(flatMemberName(members[index].entry.name)))
            report.problems.push_back(problemLine(members[index], "a link to a file the archive does not hold"));
}

// Opens the archive and reads every member through `read(decoder, za,
// position, member, budget)`, made by `makeReader(members)`, within the same
// limits whatever `read` does with the bytes: testing and extracting pass
// and refuse the same archives.
template <typename MakeReader>
ReadReport readEveryMember(int archiveFd, const Limits& limits, MakeReader makeReader) {
    ReadReport report;
    auto listed = openAndList(archiveFd, limits);
    if (!listed) return {Status::failure(listed.error), {}};
    const std::vector<MemberInfo>& all = listed.value->members;
    uint64_t declaredTotal = 0;
    for (const MemberInfo& member : all) addSaturating(declaredTotal, member.entry.size);
    if (declaredTotal > limits.maxTotalSize)
        return {Status::failure("the members hold " + std::to_string(declaredTotal) + " bytes, over the limit of " +
                                std::to_string(limits.maxTotalSize)),
                {},
                true};
    SizeBudget budget{limits.maxTotalSize};
    const auto read = makeReader(all);
    std::vector<std::string> outcomes(all.size());
    runJobs(archiveFd, *listed.value, threadsFor(limits.threads, declaredTotal), budget.exhausted(),
            [&](MemberDecoder& decoder, zip_t* za, size_t job) {
                if (Status s = read(decoder, za, job, all[job], budget); !s.ok())
                    outcomes[job] = problemLine(all[job], s.error);
            });
    // Data past the declared sizes already fails its member.
    if (budget.exhausted())
        report.archive =
            Status::failure("reading stopped at the size limit of " + std::to_string(limits.maxTotalSize) + " bytes");
    for (std::string& line : outcomes)
        if (!line.empty()) report.problems.push_back(std::move(line));
    return report;
}

}  // namespace

std::string FolderNames::take(std::string_view memberName) {
    constexpr std::string_view NAMELESS = "MEMBER";
    const std::string_view flat = flatMemberName(memberName);
    const std::string base{usableHere(flat) ? flat : NAMELESS};
    std::string name = base;
    for (unsigned n = 2; !taken_.insert(sameFileKey(name)).second; ++n) name = base + "~" + std::to_string(n);
    return name;
}

ReadReport testArchive(int archiveFd, const Limits& limits) {
    return readEveryMember(archiveFd, limits, [archiveFd](const std::vector<MemberInfo>&) {
        return [archiveFd](MemberDecoder& decoder, zip_t* za, size_t, const MemberInfo& member, SizeBudget& budget) {
            return checkMember(decoder, archiveFd, za, member, budget);
        };
    });
}

ReadReport extractArchive(int archiveFd, int dirFd, const Limits& limits) {
    std::vector<MemberInfo> members;
    std::vector<std::string> names;
    ReadReport report = readEveryMember(archiveFd, limits, [&](const std::vector<MemberInfo>& all) {
        members = all;
        names = fileNamesFor(all);
        return [archiveFd, dirFd, &names](MemberDecoder& decoder, zip_t* za, size_t position, const MemberInfo& member,
                                          SizeBudget& budget) {
            if (member.folder()) return checkMember(decoder, archiveFd, za, member, budget);
            return extractMember(decoder, archiveFd, za, member, names[position], dirFd, budget);
        };
    });
    SizeBudget copies{limits.maxTotalSize};
    if (report.ok()) copyLinkedMembers(dirFd, members, std::move(names), copies, report);
    return report;
}

}  // namespace archive
