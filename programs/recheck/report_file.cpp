#include "report_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "own_file.h"

namespace recheck {
namespace {

// A kill loses nothing written; these bound what a power cut can take back.
constexpr std::size_t SYNC_EVERY_RECORDS = 200;
constexpr auto SYNC_EVERY = std::chrono::seconds(2);

using Done = karv::Status;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string notAReport(const std::string& path, const std::string& why) {
    return "the report " + path + " is " + why + "; name a new file, or the report of an earlier run";
}

}  // namespace

karv::Outcome<ReportFile> ReportFile::open(const std::string& path) {
    using Opened = karv::Outcome<ReportFile>;
    ReportFile report;
    OwnFile own = openOwnFile(path, O_RDWR | O_CREAT | O_APPEND);
    if (!own.notRegular.empty()) return Opened::failure(notAReport(path, own.notRegular));
    if (!own.fd) return Opened::failure(systemError("cannot open the report " + path));
    report.fd_ = std::move(own.fd);
    if (::flock(report.fd_.get(), LOCK_EX | LOCK_NB) != 0)
        return Opened::failure(errno == EWOULDBLOCK ? "the report " + path + " is in use by another run"
                                                    : systemError("cannot lock the report " + path));
    // Only what this program wrote is taken, and nothing of it but a torn
    // last line is ever cut: any other file is left as it is.
    std::size_t number = 0;
    const auto take = [&](std::string_view line) {
        ++number;
        if (std::optional<FileRecord> record = parseRecordLine(line)) {
            report.earlier_.push_back(std::move(*record));
            return true;
        }
        return isSummaryLine(line);
    };
    karv::Outcome<Lines> read = readLines(report.fd_.get(), "the report " + path, take);
    if (!read) return Opened::failure(read.error);
    if (read.value->refused)
        return Opened::failure(notAReport(
            path, "not one of karven-recheck's (its line " + std::to_string(number) + " is none of its records)"));
    if (!read.value->tail.empty()) {
        if (!isCutShort(read.value->tail))
            return Opened::failure(
                notAReport(path, "not one of karven-recheck's (its last line is none of its records)"));
        report.cutTornLine_ = true;
        if (::ftruncate(report.fd_.get(), static_cast<off_t>(read.value->wholeBytes)) != 0 ||
            ::fsync(report.fd_.get()) != 0)
            return Opened::failure(systemError("cannot cut the torn end off the report " + path));
    }
    report.out_ = report.fd_.get();
    report.isFile_ = true;
    return Opened::success(std::move(report));
}

ReportFile ReportFile::standardOutput() {
    ReportFile report;
    report.out_ = STDOUT_FILENO;
    return report;
}

Done ReportFile::append(const std::string& line) {
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(out_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return Done::failure(systemError("cannot write the report"));
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ++unsynced_;
    if (unsynced_ >= SYNC_EVERY_RECORDS || std::chrono::steady_clock::now() - lastSync_ >= SYNC_EVERY) return sync();
    return Done::success();
}

Done ReportFile::sync() {
    unsynced_ = 0;
    lastSync_ = std::chrono::steady_clock::now();
    if (isFile_ && ::fsync(out_) != 0) return Done::failure(systemError("cannot sync the report"));
    return Done::success();
}

}  // namespace recheck
