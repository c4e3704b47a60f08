#pragma once
// The report on disk: read again on start, so that an interrupted run goes
// on where it stopped, then appended to one record at a time.
#include <chrono>
#include <string>
#include <vector>

#include "outcome.h"
#include "record.h"
#include "unique_fd.h"

namespace recheck {

class ReportFile {
public:
    // Opens or creates the report and takes its lock. A file that is not a
    // report of this program is refused untouched; a torn last line (a power
    // cut's) is cut off, and its file checked again.
    static karv::Outcome<ReportFile> open(const std::string& path);
    // Standard output: nothing to resume.
    static ReportFile standardOutput();

    // The file records already in the report, in their order.
    const std::vector<FileRecord>& earlier() const noexcept { return earlier_; }
    // A torn last line was cut off on opening.
    bool cutTornLine() const noexcept { return cutTornLine_; }

    // One write per line, so a kill leaves whole lines and at most one torn
    // last line; synced now and then, and by sync().
    karv::Status append(const std::string& line);
    karv::Status sync();

private:
    karv::UniqueFd fd_;
    int out_ = -1;
    bool isFile_ = false;
    std::vector<FileRecord> earlier_;
    bool cutTornLine_ = false;
    std::size_t unsynced_ = 0;
    std::chrono::steady_clock::time_point lastSync_ = std::chrono::steady_clock::now();
};

}  // namespace recheck
