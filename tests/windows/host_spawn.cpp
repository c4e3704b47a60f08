// Test tool, a host starting a command as Synchronet and WWIV do on Windows:
// CreateProcessW with no application name, so that Windows takes the program
// from the line's first word, in the current folder, inheriting the standard
// handles; waits and exits with the command's exit code. The line is read
// (UTF-8) from the file named by the only argument, so that no quoting of
// ours stands between the test and the line.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 200;
    std::FILE* in = _wfopen(argv[1], L"rb");
    if (!in) return 201;
    std::string line;
    for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) line += static_cast<char>(c);
    std::fclose(in);
    std::wstring wide(static_cast<std::size_t>(line.size()) + 1, L'\0');
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(),
                                           static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(size));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return 202;
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
