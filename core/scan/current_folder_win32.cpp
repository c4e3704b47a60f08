#include <cstring>

#include "file_listing.h"
#include "windows_paths.h"

namespace scan {
namespace {

// In the code page the program's arguments and opens go by; "?" for what it cannot carry.
std::string shownName(const wchar_t* wide) {
    if (std::string name = karv::narrowOf(wide); !name.empty()) return name;
    const int size = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide, -1, name.data(), size, "?", nullptr);
    name.resize(std::strlen(name.c_str()));
    return name;
}

}  // namespace

// Whatever each entry is: it is judged when opened, by its handle.
karv::Outcome<std::vector<std::string>> currentFolderNames() {
    using Result = karv::Outcome<std::vector<std::string>>;
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE listing = ::FindFirstFileW(L".\\*", &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return Result::failure(std::string("cannot list the current directory: ") +
                               std::strerror(karv::errnoOf(::GetLastError())));
    do {
        if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0)
            names.push_back(shownName(entry.cFileName));
    } while (::FindNextFileW(listing, &entry));
    const DWORD ended = ::GetLastError();
    ::FindClose(listing);
    if (ended != ERROR_NO_MORE_FILES)
        return Result::failure(std::string("cannot list the current directory: ") +
                               std::strerror(karv::errnoOf(ended)));
    return Result::success(std::move(names));
}

}  // namespace scan
