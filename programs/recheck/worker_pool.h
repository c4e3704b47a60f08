#pragma once
// Files checked in worker processes, forked once the scanner is ready: they
// share its loaded signatures, copy on write. Threads of one process do not
// run libclamav side by side (a process-wide lock around every file map it
// opens, and a TLB flush on every processor running the process for every
// unmap); processes do. A worker that dies takes only its file with it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "file_walk.h"
#include "record.h"

namespace recheck {

struct WorkerCalls {
    // In a worker: one file checked. `bytesRead` is shared by every worker
    // and grows as the file is read.
    std::function<FileRecord(const Candidate&, std::atomic<std::uint64_t>& bytesRead)> check;
    // In this process, as each file is done; false stops the run.
    std::function<bool(const Candidate&, FileRecord)> take;
    // In this process, at least ten times a second: the bytes read so far.
    std::function<void(std::uint64_t bytesRead)> tick;
};

// Checks every file on `workers` processes at once (at least one) and hands
// each record to `take`, unless `take` stopped the run. A file whose worker
// died on it, or that no worker could be started for, is not checked. Each
// worker's TMPDIR is a folder of its own in `temporaries`, removed when the
// worker ends.
void checkInWorkers(const std::vector<Candidate>& files, unsigned workers, const WorkerCalls& calls,
                    const std::filesystem::path& temporaries);

}  // namespace recheck
