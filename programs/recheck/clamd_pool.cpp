#include "clamd_pool.h"

#include <algorithm>
#include <atomic>

#include "clamd_scanner.h"
#include "engine_scanner.h"

namespace recheck {
namespace {

struct Daemon {
    std::string address;
    std::unique_ptr<scan::Scanner> scanner;
    std::atomic<bool> answering{true};
};

class PoolScanner final : public scan::Scanner {
public:
    explicit PoolScanner(std::vector<std::unique_ptr<Daemon>> daemons) : daemons_(std::move(daemons)) {}

    // Each file starts at the next daemon in turn. When a daemon cannot
    // scan it and no longer answers, the next one tries; a daemon that
    // answers has said what it could of the file.
    scan::Verdict scan(int fd, std::uint64_t offset, const std::string& name) override {
        const std::size_t first = next_++ % daemons_.size();
        std::string reasons;
        for (std::size_t k = 0; k < daemons_.size(); ++k) {
            Daemon& daemon = *daemons_[(first + k) % daemons_.size()];
            if (!daemon.answering) continue;
            scan::Verdict verdict = daemon.scanner->scan(fd, offset, name);
            if (verdict.kind != scan::Verdict::Kind::NotScanned || scan::clamdVersion(daemon.address)) return verdict;
            daemon.answering = false;
            reasons += (reasons.empty() ? "" : "; ") + verdict.detail;
        }
        return scan::Verdict::notScanned(reasons.empty() ? "no clamd answers any more" : reasons);
    }

private:
    std::vector<std::unique_ptr<Daemon>> daemons_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace

karv::Outcome<ClamdPool> connectClamdPool(const std::vector<std::string>& addresses, const scan::ScanLimits& limits,
                                          const scan::SystemClamd& system) {
    std::vector<std::unique_ptr<Daemon>> daemons;
    ClamdPool pool;
    std::vector<std::string> versions;
    for (const std::string& address : addresses) {
        const bool known = system.knownAt(address);
        karv::Outcome<std::unique_ptr<scan::Scanner>> inspector =
            scan::loadInspector(known ? system.limitsFor(limits) : limits);
        if (!inspector) return karv::Outcome<ClamdPool>::failure(inspector.error);
        karv::Outcome<std::unique_ptr<scan::Scanner>> scanner =
            scan::connectClamd(address, std::move(*inspector.value),
                               known ? scan::ClamdDelivery::descriptors : scan::ClamdDelivery::stream);
        karv::Outcome<std::string> version = scanner ? scan::clamdVersion(address) : karv::Outcome<std::string>{};
        if (!scanner || !version) {
            pool.unreachable.push_back(scanner ? version.error : scanner.error);
            continue;
        }
        versions.push_back(*version.value);
        // A daemon that does not tell its threads still takes files; it just adds no workers.
        if (karv::Outcome<unsigned> threads = scan::clamdThreads(address)) pool.threads += *threads.value;
        auto daemon = std::make_unique<Daemon>();
        daemon->address = address;
        daemon->scanner = std::move(*scanner.value);
        daemons.push_back(std::move(daemon));
    }
    if (daemons.empty()) {
        std::string reasons;
        for (const std::string& reason : pool.unreachable) reasons += (reasons.empty() ? "" : "; ") + reason;
        return karv::Outcome<ClamdPool>::failure(reasons);
    }
    // One daemon more or less, or another order, is the same signatures.
    std::ranges::sort(versions);
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    for (const std::string& version : versions)
        pool.signatureVersion += (pool.signatureVersion.empty() ? "" : ", ") + version;
    pool.scanner = std::make_unique<PoolScanner>(std::move(daemons));
    return karv::Outcome<ClamdPool>::success(std::move(pool));
}

}  // namespace recheck
