#include "extractor.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "archive_source.h"
#include "member_decoder.h"
#include "member_name.h"
#include "replacement_file.h"

namespace archive {
namespace {

constexpr mode_t kExtractedMode = 0644;
// A helper thread costs about a millisecond to start and to open its own
// copy of the archive; it pays off only with a few MiB to decode.
constexpr uint64_t kBytesPerThread = 4 << 20;

unsigned threadsFor(unsigned most, uint64_t declaredBytes) {
    return static_cast<unsigned>(std::min<uint64_t>(most, 1 + declaredBytes / kBytesPerThread));
}

void addSaturating(uint64_t& total, uint64_t bytes) {
    if (__builtin_add_overflow(total, bytes, &total)) total = UINT64_MAX;
}

// The archive open for reading; every thread opens one over the same file.
struct ReadOnlyArchive {
    std::unique_ptr<ArchiveSource> source;
    ZipHandle zip;
};

Result<ReadOnlyArchive> openReadOnly(int fd, int extraFlags) {
    using R = Result<ReadOnlyArchive>;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return R::failure(systemFailure("cannot read the archive", errno).error);
    if (!S_ISREG(info.st_mode)) return R::failure("the archive is not a regular file");
    ReadOnlyArchive archive{std::make_unique<ArchiveSource>(fd, static_cast<uint64_t>(info.st_size), info.st_mtime), nullptr};
    auto zip = openZip(*archive.source, ZIP_RDONLY | extraFlags);
    if (!zip) return R::failure(zip.error);
    archive.zip = std::move(*zip.value);
    return R::success(std::move(archive));
}

Result<std::vector<MemberInfo>> listMembers(zip_t* za, const Limits& limits) {
    using R = Result<std::vector<MemberInfo>>;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0) return R::failure(zip_strerror(za));
    if (static_cast<uint64_t>(count) > limits.maxMembers)
        return R::failure(std::to_string(count) + " members, over the limit of " + std::to_string(limits.maxMembers));
    std::vector<MemberInfo> members;
    members.reserve(static_cast<size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        auto member = describeMember(za, static_cast<zip_uint64_t>(i));
        if (!member) return R::failure("member " + std::to_string(i + 1) + ": " + member.error);
        members.push_back(std::move(*member.value));
    }
    return R::success(std::move(members));
}

// The archive opened with libzip's consistency checks, and its members.
struct ListedArchive {
    ReadOnlyArchive archive;
    std::vector<MemberInfo> members;
};

Result<ListedArchive> openAndList(int fd, const Limits& limits) {
    using R = Result<ListedArchive>;
    auto archive = openReadOnly(fd, ZIP_CHECKCONS);
    if (!archive) return R::failure(archive.error);
    auto members = listMembers(archive.value->zip.get(), limits);
    if (!members) return R::failure(members.error);
    return R::success({std::move(*archive.value), std::move(*members.value)});
}

std::string problemLine(const MemberInfo& member, const std::string& reason) {
    return member.name + ": " + reason;
}

// Runs `work(decoder, zip, job)` for every job, on up to `threads` threads
// that each take the next job left; the calling thread is one of them. The
// helpers' archives are opened here, one after the other: libzip's opening
// converts times, and the C library's time zone state is shared.
template <typename Work>
void runJobs(int fd, zip_t* first, size_t jobCount, unsigned threads, const std::atomic<bool>& stop, Work work) {
    std::atomic<size_t> next{0};
    auto worker = [&](zip_t* za) {
        MemberDecoder decoder;
        for (size_t job; !stop && (job = next++) < jobCount;) work(decoder, za, job);
    };
    std::vector<ReadOnlyArchive> own;
    for (size_t i = 1; i < std::min<size_t>(threads, jobCount); ++i) {
        auto archive = openReadOnly(fd, 0);
        if (!archive) break;
        own.push_back(std::move(*archive.value));
    }
    std::vector<std::thread> helpers;
    for (ReadOnlyArchive& archive : own) helpers.emplace_back(worker, archive.zip.get());
    worker(first);
    for (std::thread& helper : helpers) helper.join();
}

void collect(std::vector<std::string>& into, std::vector<std::string>& outcomes) {
    for (std::string& line : outcomes)
        if (!line.empty()) into.push_back(std::move(line));
}

class NullSink final : public ByteSink {
public:
    Status take(std::span<const uint8_t>) override { return Status::success(); }
};

// The bytes all threads may still write, counted as they are written.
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

class FileSink final : public ByteSink {
public:
    FileSink(ReplacementFile& file, SizeBudget& budget) noexcept : file_(file), budget_(budget) {}
    Status take(std::span<const uint8_t> bytes) override {
        if (!budget_.spend(bytes.size()))
            return Status::failure("over the size limit of " + std::to_string(budget_.limit()) + " bytes");
        return file_.write(bytes.data(), bytes.size());
    }

private:
    ReplacementFile& file_;
    SizeBudget& budget_;
};

Status extractMember(MemberDecoder& decoder, zip_t* za, const MemberInfo& member, const std::string& fileName,
                     int dirFd, SizeBudget& budget) {
    ReplacementFile file;
    Status s = file.open(dirFd, fileName, kExtractedMode, Durability::cached);
    if (!s.ok()) return s;
    FileSink sink{file, budget};
    if (s = decoder.decode(za, member, sink); !s.ok()) return s;
    return file.commit();
}

// Every member gets a file of its own, so that each one is there to be
// scanned: one whose flat name an earlier member took, or that has no usable
// name, gets a numbered name no other member has.
std::vector<std::string> fileNamesFor(const std::vector<MemberInfo>& members, const std::vector<size_t>& extractable) {
    constexpr std::string_view NAMELESS = "MEMBER";
    std::set<std::string> taken;
    std::vector<std::string> names;
    names.reserve(extractable.size());
    for (size_t position : extractable) {
        const std::string_view flat = flatMemberName(members[position].name);
        const std::string base{flat.empty() ? NAMELESS : flat};
        std::string name = base;
        for (unsigned n = 2; !taken.insert(name).second; ++n) name = base + "~" + std::to_string(n);
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace

ReadReport testArchive(int archiveFd, const Limits& limits) {
    ReadReport report;
    auto listed = openAndList(archiveFd, limits);
    if (!listed) return {Status::failure(listed.error), {}, {}};
    zip_t* zip = listed.value->archive.zip.get();
    const std::vector<MemberInfo>& all = listed.value->members;
    std::vector<std::string> outcomes(all.size());
    uint64_t declaredTotal = 0;
    for (const MemberInfo& member : all) addSaturating(declaredTotal, member.size);
    const std::atomic<bool> never{false};
    runJobs(archiveFd, zip, all.size(), threadsFor(limits.threads, declaredTotal), never,
            [&](MemberDecoder& decoder, zip_t* za, size_t job) {
                NullSink sink;
                if (Status s = decoder.decode(za, all[job], sink); !s.ok()) outcomes[job] = problemLine(all[job], s.error);
            });
    collect(report.problems, outcomes);
    return report;
}

ReadReport extractArchive(int archiveFd, int dirFd, const Limits& limits) {
    ReadReport report;
    auto listed = openAndList(archiveFd, limits);
    if (!listed) return {Status::failure(listed.error), {}, {}};
    zip_t* zip = listed.value->archive.zip.get();
    const std::vector<MemberInfo>& all = listed.value->members;

    std::vector<std::string> outcomes(all.size());
    std::vector<size_t> extractable;
    uint64_t declaredTotal = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].kind == MemberKind::folder) continue;
        if (all[i].kind == MemberKind::special) {
            report.skipped.push_back(problemLine(all[i], "link or device, skipped"));
        } else {
            extractable.push_back(i);
            addSaturating(declaredTotal, all[i].size);
        }
    }
    if (declaredTotal > limits.maxTotalSize)
        return {Status::failure("the members hold " + std::to_string(declaredTotal) + " bytes, over the limit of " +
                                std::to_string(limits.maxTotalSize)),
                {}, {}};

    SizeBudget budget{limits.maxTotalSize};
    const std::vector<std::string> fileNames = fileNamesFor(all, extractable);
    runJobs(archiveFd, zip, extractable.size(), threadsFor(limits.threads, declaredTotal),
            budget.exhausted(), [&](MemberDecoder& decoder, zip_t* za, size_t job) {
                const size_t position = extractable[job];
                Status s = extractMember(decoder, za, all[position], fileNames[job], dirFd, budget);
                if (!s.ok()) outcomes[position] = problemLine(all[position], s.error);
            });
    if (budget.exhausted())
        report.archive = Status::failure("extraction stopped at the size limit of " + std::to_string(limits.maxTotalSize) + " bytes");
    collect(report.problems, outcomes);
    return report;
}

} // namespace archive
