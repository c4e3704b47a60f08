#include "report_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace recheck {
namespace {

// A kill loses nothing written; these bound what a power cut can take back.
constexpr std::size_t SYNC_EVERY_RECORDS = 200;
constexpr auto SYNC_EVERY = std::chrono::seconds(2);

using Done = karv::Status;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

karv::Outcome<std::string> readAll(int fd, const std::string& path) {
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return karv::Outcome<std::string>::failure(systemError("cannot read " + path));
        if (got == 0) return karv::Outcome<std::string>::success(std::move(text));
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool isSummary(std::string_view line) { return line.starts_with("{\"summary\":"); }

}  // namespace

karv::Outcome<ReportFile> ReportFile::open(const std::string& path) {
    using Opened = karv::Outcome<ReportFile>;
    ReportFile report;
    report.fd_ = karv::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644));
    if (!report.fd_) return Opened::failure(systemError("cannot open the report " + path));
    if (::flock(report.fd_.get(), LOCK_EX | LOCK_NB) != 0)
        return Opened::failure(errno == EWOULDBLOCK ? "the report " + path + " is in use by another run"
                                                    : systemError("cannot lock the report " + path));
    karv::Outcome<std::string> text = readAll(report.fd_.get(), path);
    if (!text) return Opened::failure(text.error);

    std::string_view rest = *text.value;
    std::size_t kept = 0;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) break;
        const std::string_view line = rest.substr(0, end);
        if (!isSummary(line)) {
            std::optional<FileRecord> record = parseRecordLine(line);
            if (!record) break;
            report.earlier_.push_back(std::move(*record));
        }
        kept += end + 1;
        rest.remove_prefix(end + 1);
    }
    if (kept < text.value->size()) {
        for (const char c : std::string_view(*text.value).substr(kept)) report.cutLines_ += c == '\n';
        if (text.value->back() != '\n') ++report.cutLines_;
        if (::ftruncate(report.fd_.get(), static_cast<off_t>(kept)) != 0 || ::fsync(report.fd_.get()) != 0)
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
