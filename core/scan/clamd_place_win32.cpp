// Where ClamAV's own clamd for Windows is: it listens on TCP only, at the
// TCPSocket (and TCPAddr) of the clamd.conf in its folder. Files are told
// apart by volume and file index, which the C runtime's stat does not give.
#include <cstdlib>
#include <optional>

#include "clamd_conf.h"
#include "windows_paths.h"

namespace scan {
namespace {

constexpr const char* CLAMD_CONF_IN_PROGRAM_FILES = "\\ClamAV\\clamd.conf";
// clamd's own port, and this machine when the file says nothing of where.
constexpr const char* USUAL_PORT = "3310";
constexpr const char* THIS_MACHINE = "127.0.0.1";

std::string systemClamdConf() {
    const char* programs = std::getenv("ProgramFiles");
    return std::string(programs != nullptr && *programs != '\0' ? programs : "C:\\Program Files") +
           CLAMD_CONF_IN_PROGRAM_FILES;
}

// A clamd that listens on every address is reached here at this machine's.
std::string tcpAddressOf(const ClamdConf& conf) {
    const std::string& host = conf.tcpAddress;
    const std::string port = conf.tcpSocket.empty() ? USUAL_PORT : conf.tcpSocket;
    if (host.empty() || host == "0.0.0.0" || host == "::") return std::string(THIS_MACHINE) + ":" + port;
    return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

std::optional<BY_HANDLE_FILE_INFORMATION> identityOf(const std::string& path) {
    const HANDLE handle =
        ::CreateFileW(karv::wideOf(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    return known ? std::optional(info) : std::nullopt;
}

}  // namespace

bool samePlace(const std::string& one, const std::string& other) {
    const auto first = identityOf(one), second = identityOf(other);
    return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
           first->nFileIndexHigh == second->nFileIndexHigh && first->nFileIndexLow == second->nFileIndexLow;
}

SystemClamd findSystemClamd(const std::string& confPath) {
    SystemClamd system{confPath.empty() ? systemClamdConf() : confPath, std::nullopt,
                       std::string(THIS_MACHINE) + ":" + USUAL_PORT, "TCPSocket"};
    system.conf = readClamdConf(system.confPath);
    if (system.conf) system.socket = tcpAddressOf(*system.conf);
    return system;
}

}  // namespace scan
