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
    // Opens or creates the report and takes its lock. Lines after the last
    // whole record (a line torn by a kill or power cut, anything unreadable)
    // are cut off: their files are checked again.
    static karv::Outcome<ReportFile> open(const std::string& path);
    // Standard output: nothing to resume.
    static ReportFile standardOutput();

    // The file records already in the report, in their order.
    const std::vector<FileRecord>& earlier() const noexcept { return earlier_; }
    // Lines cut off on opening.
    std::size_t cutLines() const noexcept { return cutLines_; }

    // One write per line, so a kill leaves whole lines and at most one torn
    // last line; synced now and then, and by sync().
    karv::Status append(const std::string& line);
    karv::Status sync();

private:
    karv::UniqueFd fd_;
    int out_ = -1;
    bool isFile_ = false;
    std::vector<FileRecord> earlier_;
    std::size_t cutLines_ = 0;
    std::size_t unsynced_ = 0;
    std::chrono::steady_clock::time_point lastSync_ = std::chrono::steady_clock::now();
};

}  // namespace recheck
