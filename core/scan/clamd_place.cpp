// Where Debian's clamav-daemon is, and files told apart by device and inode.
#include <sys/stat.h>

#include "clamd_conf.h"

namespace scan {
namespace {

constexpr const char* SYSTEM_CLAMD_CONF = "/etc/clamav/clamd.conf";
constexpr const char* SYSTEM_CLAMD_SOCKET = "/run/clamav/clamd.ctl";

}  // namespace

bool samePlace(const std::string& one, const std::string& other) {
    struct stat first {
    }, second{};
    return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

SystemClamd findSystemClamd(const std::string& confPath) {
    SystemClamd system{confPath.empty() ? SYSTEM_CLAMD_CONF : confPath, std::nullopt, SYSTEM_CLAMD_SOCKET,
                       "LocalSocket"};
    system.conf = readClamdConf(system.confPath);
    if (system.conf && !system.conf->localSocket.empty()) system.socket = system.conf->localSocket;
    return system;
}

}  // namespace scan
