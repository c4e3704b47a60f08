// The log on POSIX: appended to with O_APPEND, one write per record.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "processor/run_log.h"
#include "unique_fd.h"

namespace karven {

std::string appendRecord(const std::string& path, const std::string& record) {
    const karv::UniqueFd log(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
    if (!log) return std::string("cannot open the log ") + path + ": " + std::strerror(errno);
    // One write: appends of runs that end together stay whole.
    const ssize_t written = ::write(log.get(), record.data(), record.size());
    if (written < 0) return std::string("cannot write the log ") + path + ": " + std::strerror(errno);
    if (static_cast<std::size_t>(written) != record.size()) return "the log " + path + " took only part of a record";
    return {};
}

}  // namespace karven
