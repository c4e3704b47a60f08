// The log on Windows: opened for appending only, so that each write lands at
// the end as one piece, and a record is one write.
#include <cstring>

#include "processor/run_log.h"
#include "windows_paths.h"

namespace karven {

std::string appendRecord(const std::string& path, const std::string& record) {
    const HANDLE log = ::CreateFileW(karv::wideOf(path).c_str(), FILE_APPEND_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) {
        return "cannot open the log " + path + ": " + std::strerror(karv::errnoOf(::GetLastError()));
    }
    DWORD written = 0;
    const bool wrote = ::WriteFile(log, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    const DWORD error = ::GetLastError();
    ::CloseHandle(log);
    if (!wrote) return "cannot write the log " + path + ": " + std::strerror(karv::errnoOf(error));
    if (written != record.size()) return "the log " + path + " took only part of a record";
    return {};
}

}  // namespace karven
