#include "content_scanner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "arc_unpacker.h"
#include "archive_kind.h"
#include "engine_scanner.h"
#ifdef _WIN32
#include "extractor.h"
#endif
#include "file_listing.h"
#include "inspection.h"
#include "mapped_file.h"
#include "regular_file.h"
#include "unpacker.h"
#include "write_all.h"

namespace scan {
namespace {

class ContentScanner final : public Scanner {
public:
    ContentScanner(std::unique_ptr<Scanner> engine, const ScanLimits& limits, bool engineOpensRar)
        : engine_(std::move(engine)), limits_(limits), engineOpensRar_(engineOpensRar) {}

    Verdict scan(int fd, std::uint64_t, const std::string& name) override {
        unpack::Budget budget(limits_);
        return scanFile(fd, name, 0, budget);
    }

private:
    Verdict scanFile(int fd, const std::string& name, std::uint32_t depth, unpack::Budget& budget) {
        const MappedFile file(fd);
        if (!file.readable()) return Verdict::notScanned("cannot be read");
        // Past the limit the engine does not look, and neither need we.
        if (file.bytes().size() > limits_.maxFileSize) return engine_->scan(fd, 0, name);
        const ArchiveFound archive = identifyArchive(file.bytes());
        Verdict verdict = scanAsTold(fd, file.bytes(), archive, name, depth, budget);
        for (const ArchiveKind other : otherKindsAtStart(file.bytes(), archive.kind))
            verdict = combine(std::move(verdict), scanUnpacked(fd, other, name, depth, budget));
        return verdict;
    }

    // The file read as the kind its first bytes say.
    Verdict scanAsTold(int fd, Bytes bytes, const ArchiveFound& archive, const std::string& name, std::uint32_t depth,
                       unpack::Budget& budget) {
        const bool unpacked = archive.offset == 0 && unpackerReads(archive.kind);
        // What the unpacker would pass over, an extractor could write out.
        if (unpacked)
            if (std::optional<std::string> passedOver = unpackerPassesOver(bytes, archive.kind))
                return combine(engine_->scan(fd, 0, name), Verdict::notScanned(*passedOver));
        // The engine's own reading of the upload is the second look: what it
        // could not read is read here, member by member; only its findings
        // count. Below the upload, a layer unpacked here is not looked at
        // again as a whole: every member is, and what lies between members
        // no extractor writes out.
        if (unpacked && depth > 0) return scanUnpacked(fd, archive.kind, name, depth, budget);
        Verdict verdict = engineScan(fd, name, depth, budget, !unpacked);
        if (unpacked) {
            if (verdict.kind != Verdict::Kind::Found) verdict = Verdict::clean();
            return combine(std::move(verdict), scanUnpacked(fd, archive.kind, name, depth, budget));
        }
        // The engine finds only some archives inside programs or behind other
        // bytes; the one found here is scanned again from its start, where
        // the engine opens it.
        if (archive.offset > 0) {
            const NestedLayers nested(nestedReader(name, depth, budget));
            return combine(std::move(verdict), engine_->scan(fd, archive.offset, name));
        }
        if (archive.kind == ArchiveKind::Arc)
            return combine(std::move(verdict), scanProgramMembers(fd, bytes, archive.kind, name, depth, budget));
#ifdef _WIN32
        // No libclamav here looks into the layers clamd unpacks: their members are read here.
        if (archive.kind == ArchiveKind::Zip)
            return combine(std::move(verdict), scanZipMembers(fd, name, depth, budget));
        if (archive.kind == ArchiveKind::Lha)
            return combine(std::move(verdict), scanUnpacked(fd, archive.kind, name, depth, budget));
        if (archive.kind == ArchiveKind::Arj)
            return combine(std::move(verdict), scanProgramMembers(fd, bytes, archive.kind, name, depth, budget));
#endif
        if (!engineOpens(archive, engineOpensRar_))
            return combine(std::move(verdict), Verdict::notScanned(cannotOpenReason(archive)));
        return verdict;
    }

    // Inside what the engine reads itself (a ZIP, an ARJ, ...), a layer of a
    // kind unpacked here is read again as a file of its own.
    Verdict engineScan(int fd, const std::string& name, std::uint32_t depth, unpack::Budget& budget, bool readsNested) {
        const NestedLayers nested(readsNested ? nestedReader(name, depth, budget) : NestedLayerReader());
        return engine_->scan(fd, 0, name);
    }

    NestedLayerReader nestedReader(const std::string& name, std::uint32_t depth, unpack::Budget& budget) {
        return [this, &name, depth, &budget](Bytes layer, std::uint32_t layerDepth) {
            if (depth + layerDepth > limits_.maxRecursion) return Verdict::notScanned("over the recursion limit");
            if (std::optional<std::string> over = budget.takeBytes(layer.size())) return Verdict::notScanned(*over);
            karv::Outcome<karv::UniqueFd> copy = unpack::anonymousFile();
            if (!copy) return Verdict::notScanned(copy.error);
            if (!karv::writeAll(copy.value->get(), layer.data(), layer.size()))
                return Verdict::notScanned(std::string("cannot write a member: ") + std::strerror(errno));
            return scanFile(copy.value->get(), name, depth + layerDepth, budget);
        };
    }

    // Each member as a file of its own, nested archives included.
    Verdict scanUnpacked(int fd, ArchiveKind kind, const std::string& name, std::uint32_t depth,
                         unpack::Budget& budget) {
        if (depth >= limits_.maxRecursion) return Verdict::notScanned("over the recursion limit");
        Verdict members = Verdict::clean();
        const unpack::LayerReport report =
            unpack::unpackLayer(fd, kind, budget, [&](const unpack::Member& member, int memberFd) {
                const std::uint32_t memberDepth = depth + member.layers;
                members = combine(std::move(members), memberDepth > limits_.maxRecursion
                                                          ? Verdict::notScanned("over the recursion limit")
                                                          : scanFile(memberFd, name, memberDepth, budget));
            });
        // Why the layer itself was not read whole comes before what its members say.
        if (!report.notRead) return members;
        return combine(Verdict::notScanned(*report.notRead), std::move(members));
    }

    // ARC by nomarch (and on Windows ARJ by 7-Zip), which write files: the
    // headers are walked here first, for the limits and the count.
    Verdict scanProgramMembers(int fd, Bytes archive, ArchiveKind kind, const std::string& name, std::uint32_t depth,
                               unpack::Budget& budget) {
        const std::string kindName(archiveKindName(kind));
        if (depth >= limits_.maxRecursion) return Verdict::notScanned("over the recursion limit");
        const bool arj = kind == ArchiveKind::Arj;
        const std::optional<ArcListing> listing = arj ? readArjListing(archive) : readArcListing(archive);
        if (!listing) return Verdict::notScanned("damaged " + kindName + " archive");
        // The unpacker goes by the sizes the headers give.
        if (listing->unpackedBytes > limits_.maxScanSize) return Verdict::notScanned("over the scan size limit");
        if (listing->members > limits_.maxFiles) return Verdict::notScanned("over the file count limit");
        karv::Outcome<PrivateFolder> folder = PrivateFolder::create();
        if (!folder) return Verdict::notScanned(folder.error);
        Verdict verdict = listing->damaged ? Verdict::notScanned("damaged " + kindName + " archive") : Verdict::clean();
        if (std::optional<std::string> failure = arj ? unpackArj(fd, *folder.value) : unpackArc(fd, *folder.value))
            verdict = combine(std::move(verdict), Verdict::notScanned(std::move(*failure)));
        const std::vector<std::filesystem::path> members = unpackedFiles(folder.value->path());
        // Two members of one name leave one file: the first was never seen.
        if (members.size() != listing->members)
            verdict = combine(std::move(verdict), Verdict::notScanned(kindName + " members could not all be unpacked"));
        return combine(std::move(verdict), scanEach(members, kindName, name, depth, budget));
    }

#ifdef _WIN32
    // clamd scans alone on Windows: no libclamav here looks into the layers
    // it unpacks. So a ZIP's members are extracted as karvunzip extracts
    // them, and each is scanned as a file of its own, so that what lies
    // inside (a method clamd skips, a kind only the unpacker reads) is seen.
    Verdict scanZipMembers(int fd, const std::string& name, std::uint32_t depth, unpack::Budget& budget) {
        if (depth >= limits_.maxRecursion) return Verdict::notScanned("over the recursion limit");
        karv::Outcome<PrivateFolder> folder = PrivateFolder::create();
        if (!folder) return Verdict::notScanned(folder.error);
        const karv::UniqueFd into = karv::openFolder(folder.value->path().string());
        if (!into) return Verdict::notScanned(std::string("cannot open a temporary folder: ") + std::strerror(errno));
        archive::Limits limits;
        limits.maxTotalSize = limits_.maxScanSize;
        limits.maxMembers = limits_.maxFiles;
        limits.threads = 1;
        const archive::ReadReport report = archive::extractArchive(fd, into.get(), limits);
        Verdict verdict = Verdict::clean();
        if (report.overSizeLimit)
            verdict = Verdict::notScanned("over the scan size limit");
        else if (!report.ok())
            verdict = Verdict::notScanned("the ZIP archive cannot be read: " +
                                          (!report.archive.ok() ? report.archive.error : report.problems.front()));
        const std::vector<std::filesystem::path> members = unpackedFiles(folder.value->path());
        for (std::size_t i = 0; i < members.size(); ++i)
            if (std::optional<std::string> over = budget.takeMember())
                return combine(std::move(verdict), Verdict::notScanned(*over));
        return combine(std::move(verdict), scanEach(members, "ZIP", name, depth, budget));
    }
#endif

    Verdict scanEach(const std::vector<std::filesystem::path>& members, const std::string& kind,
                     const std::string& name, std::uint32_t depth, unpack::Budget& budget) {
        Verdict verdict = Verdict::clean();
        for (const std::filesystem::path& member : members) {
            karv::Outcome<karv::UniqueFd> opened = openRegularFile(member.string());
            verdict =
                combine(std::move(verdict), opened ? scanFile(opened.value->get(), name, depth + 1, budget)
                                                   : Verdict::notScanned("an " + kind + " member cannot be opened"));
        }
        return verdict;
    }

    // Everything the unpacker left but its folders, plain files or not, at
    // every depth (7-Zip keeps an ARJ's folders), in name order.
    static std::vector<std::filesystem::path> unpackedFiles(const std::filesystem::path& folder) {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator entry(folder, error);
             !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error))
            if (!entry->is_directory(error) || entry->is_symlink(error)) files.push_back(entry->path());
        std::ranges::sort(files);
        return files;
    }

    std::unique_ptr<Scanner> engine_;
    ScanLimits limits_;
    bool engineOpensRar_;
};

}  // namespace

std::unique_ptr<Scanner> scanByContent(std::unique_ptr<Scanner> engine, const ScanLimits& limits, bool engineOpensRar) {
    return std::make_unique<ContentScanner>(std::move(engine), limits, engineOpensRar);
}

}  // namespace scan
