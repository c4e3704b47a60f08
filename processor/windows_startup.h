#pragma once
// What a program started with CreateProcessW is handed: its standard
// handles, and exactly the handles listed inherited
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), never anything else of ours.
// Start it with EXTENDED_STARTUPINFO_PRESENT and bInheritHandles TRUE.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <utility>
#include <vector>

namespace karven {

class ChildStartup {
public:
    ChildStartup(HANDLE input, HANDLE output, HANDLE error, std::vector<HANDLE> inherited)
        : inherited_(std::move(inherited)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributeBytes_.resize(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes_.data());
        if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return;
        startup_.lpAttributeList = attributes;
        ready_ = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_.data(),
                                             inherited_.size() * sizeof(HANDLE), nullptr, nullptr);
        startup_.StartupInfo.cb = sizeof startup_;
        startup_.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup_.StartupInfo.hStdInput = input;
        startup_.StartupInfo.hStdOutput = output;
        startup_.StartupInfo.hStdError = error;
    }
    ChildStartup(const ChildStartup&) = delete;
    ChildStartup& operator=(const ChildStartup&) = delete;
    ~ChildStartup() {
        if (startup_.lpAttributeList) ::DeleteProcThreadAttributeList(startup_.lpAttributeList);
    }

    // False when the handles could not be listed: start nothing then.
    bool ready() const noexcept { return ready_; }
    STARTUPINFOW* info() noexcept { return &startup_.StartupInfo; }

private:
    std::vector<HANDLE> inherited_;
    std::vector<unsigned char> attributeBytes_;
    STARTUPINFOEXW startup_{};
    bool ready_ = false;
};

}  // namespace karven
