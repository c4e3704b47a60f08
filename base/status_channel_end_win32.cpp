// The channel is an inherited pipe handle, named by its number as
// processor/spawn_win32.cpp hands it over.
#include <fcntl.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "status_channel.h"
#include "status_channel_end.h"
#include "windows_paths.h"

namespace karv {
namespace {

bool isStandardStream(HANDLE handle) noexcept {
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (::GetStdHandle(which) == handle) return true;
    }
    return false;
}

}  // namespace

int channelDescriptorOf(std::string_view number) noexcept {
    std::uintptr_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || value == 0) return -1;
    const auto handle = reinterpret_cast<HANDLE>(value);
    // Only a pipe from whoever started us: never one of our standard streams.
    if (isStandardStream(handle) || ::GetFileType(handle) != FILE_TYPE_PIPE) return -1;
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0)) return -1;
    return ::_open_osfhandle(static_cast<std::intptr_t>(value), _O_WRONLY | _O_BINARY);
}

void forgetChannelVariable() noexcept {
    // The C runtime's copy and the one CreateProcessW hands on, both.
    ::_putenv_s(std::string(STATUS_CHANNEL_VARIABLE).c_str(), "");
    ::SetEnvironmentVariableW(wideOf(STATUS_CHANNEL_VARIABLE).c_str(), nullptr);
}

}  // namespace karv
