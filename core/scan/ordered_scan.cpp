#include "ordered_scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace scan {

void scanInOrder(const std::vector<std::string>& names, unsigned threads, const VerdictOf& verdictOf,
                 const VerdictReport& report) {
    std::vector<std::optional<Verdict>> verdicts(names.size());
    std::mutex guard;
    std::condition_variable scanned;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < names.size();) {
            Verdict verdict = verdictOf(names[i]);
            const std::lock_guard lock(guard);
            verdicts[i] = std::move(verdict);
            scanned.notify_one();
        }
    };
    std::vector<std::jthread> workers;
    const std::size_t count = std::min<std::size_t>(std::max(threads, 1u), names.size());
    try {
        for (std::size_t t = 0; t < count; ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads only make it slower; none at all: this one scans.
        if (workers.empty()) work();
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::unique_lock lock(guard);
        scanned.wait(lock, [&] { return verdicts[i].has_value(); });
        const Verdict verdict = std::move(*verdicts[i]);
        lock.unlock();
        report(names[i], verdict);
    }
}

}  // namespace scan
