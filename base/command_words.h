#pragma once
// Whether a program's words are the ones its caller gave. Windows hands them
// over in the program's ANSI code page: in UTF-8 (the programs' manifest,
// read on Windows 10 1903 and later) nothing is lost; in any other, a word
// outside the page arrives changed, by best fit into another name.
#ifdef _WIN32
// windows.h, through windows_paths.h, comes before shellapi.h.
#include "windows_paths.h"
// clang-format off
#include <shellapi.h>
// clang-format on
#endif

namespace karv {

inline bool wordsArrivedWhole([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
    if (::GetACP() == CP_UTF8) return true;
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) return false;
    bool whole = count == argc;
    for (int i = 1; whole && i < argc; ++i) whole = wideOf(argv[i]) == words[i];
    ::LocalFree(words);
    return whole;
#else
    return true;
#endif
}

}  // namespace karv
