// Test tool, a stand-in archiver or scanner for KARVEN.EXE under wine: adds
// to the file KARVEN_TEST_WORDS one line for its call, its own file name and
// then every word it got, each character as four hex digits, and the names
// of the files where it was started. It waits for KARVEN_TEST_WAIT_FOR to
// exist if that is set, writes KARVEN_TEST_SAY to its output, and exits with
// KARVEN_TEST_STATUS (0 unless set). With KARVEN_TEST_ANSWER "own" it tells
// that status on the status channel as our tools do, with "other" another
// one, and with "forged" a made-up answer to every handle it might hold.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "status_channel.h"

namespace {

std::wstring variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

void putHex(std::FILE* out, const wchar_t* text) {
    std::fputc(' ', out);
    for (const wchar_t* c = text; *c != 0; ++c) std::fprintf(out, "%04x", static_cast<unsigned>(*c));
}

// Every handle value a small process could hold, as a tool that was never
// told the channel's number might try.
void writeEverywhere(const std::string& line) {
    for (std::uintptr_t value = 4; value < 4096; value += 4) {
        DWORD put = 0;
        ::WriteFile(reinterpret_cast<HANDLE>(value), line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const wchar_t* name = std::wcsrchr(self, L'\\') ? std::wcsrchr(self, L'\\') + 1 : self;
    std::FILE* out = _wfopen(variable(L"KARVEN_TEST_WORDS").c_str(), L"a");
    if (!out) return 100;
    putHex(out, name);
    for (int i = 1; i < argc; ++i) putHex(out, argv[i]);
    std::fputs(" |", out);
    WIN32_FIND_DATAW entry{};
    const HANDLE listing = ::FindFirstFileW(L"*", &entry);
    for (bool more = listing != INVALID_HANDLE_VALUE; more; more = ::FindNextFileW(listing, &entry)) {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) putHex(out, entry.cFileName);
    }
    if (listing != INVALID_HANDLE_VALUE) ::FindClose(listing);
    std::fputc('\n', out);
    std::fclose(out);
    const std::wstring waitFor = variable(L"KARVEN_TEST_WAIT_FOR");
    while (!waitFor.empty() && ::GetFileAttributesW(waitFor.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(50);
    if (const std::wstring say = variable(L"KARVEN_TEST_SAY"); !say.empty()) std::printf("%ls\n", say.c_str());
    const int status = static_cast<int>(std::wcstoul(variable(L"KARVEN_TEST_STATUS").c_str(), nullptr, 0));
    const std::wstring answer = variable(L"KARVEN_TEST_ANSWER");
    if (answer == L"forged") writeEverywhere(karv::statusAnswer("0123456789abcdef0123456789abcdef", status));
    karv::StatusChannel channel = karv::StatusChannel::take();
    if (answer == L"own") return channel.answer(status);
    if (answer == L"other") channel.answer(status + 1);
    return status;
}
