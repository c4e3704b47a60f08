#include "processor/windows_command_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

using karven::windowsCommandLine;

// Upload names as hostile as a board lets through, and what quoting trips on.
const std::vector<std::wstring> HOSTILE_WORDS = {L"PLAIN.ZIP",
                                                 L"EVIL.ZIP X",
                                                 L"",
                                                 L" ",
                                                 L"\"",
                                                 L"\"\"",
                                                 L"a\"b",
                                                 L"a\\\"b",
                                                 L"a\\\\\"b",
                                                 L"trailing\\",
                                                 L"trailing space\\",
                                                 L"two\\\\",
                                                 L"C:\\UPLOADS\\",
                                                 L"%PATH%",
                                                 L"^&|<>",
                                                 L"a & b",
                                                 L"x\ty",
                                                 L"line\nfeed",
                                                 L"$(rm -rf ~)",
                                                 L"`id`",
                                                 L";",
                                                 L"-o",
                                                 L"'single'",
                                                 L"\\\\server\\share",
                                                 L"\\\"",
                                                 L"\u00e9\u263a"};

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    const struct {
        std::vector<std::wstring> words;
        std::wstring line;
    } cases[] = {
        {{L"-t"}, LR"(P -t)"},
        {{L"A B"}, LR"(P "A B")"},
        {{L""}, LR"(P "")"},
        {{L"C:\\DIR\\"}, LR"(P C:\DIR\)"},
        {{L"C:\\MY DIR\\"}, LR"(P "C:\MY DIR\\")"},
        {{L"a\"b"}, LR"(P "a\"b")"},
        {{L"a\\\"b"}, LR"(P "a\\\"b")"},
        {{L"%PATH%", L"^&"}, LR"(P %PATH% ^&)"},
    };
    for (const auto& c : cases) EXPECT_EQ(windowsCommandLine(L"P", c.words), c.line);
    EXPECT_EQ(windowsCommandLine(L"C:\\Program Files\\SCAN.EXE", {}), L"\"C:\\Program Files\\SCAN.EXE\"");
}

#ifdef _WIN32

std::vector<std::wstring> splitByShell(const std::wstring& line) {
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> words(split, split + count);
    LocalFree(split);
    return words;
}

std::vector<std::wstring> randomWords(std::mt19937& random) {
    static constexpr wchar_t PIECES[] = L"\\\" \tab%^&";
    std::vector<std::wstring> words(random() % 4 + 1);
    for (std::wstring& word : words) {
        word.resize(random() % 8);
        for (wchar_t& character : word) character = PIECES[random() % (sizeof PIECES / sizeof *PIECES - 1)];
    }
    return words;
}

void expectSplitBack(const std::wstring& program, const std::vector<std::wstring>& words) {
    std::vector<std::wstring> expected{program};
    expected.insert(expected.end(), words.begin(), words.end());
    EXPECT_EQ(splitByShell(windowsCommandLine(program, words)), expected);
}

TEST(WindowsCommandLine, CommandLineToArgvWGivesBackEveryWord) {
    for (const std::wstring& word : HOSTILE_WORDS) expectSplitBack(L"C:\\KARV\\karvunzip.exe", {word, L"-t"});
    expectSplitBack(L"C:\\Program Files\\KARVEN\\SCAN.EXE", HOSTILE_WORDS);
    std::mt19937 random(27);
    for (int i = 0; i < 20000; ++i) expectSplitBack(L"P.EXE", randomWords(random));
}

// The words as the child's C runtime gave them to its main: one per line,
// each character as its code, so that nothing is lost on the way back.
std::vector<std::wstring> wordsTheChildGot(const std::wstring& commandLine) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::wstring line = commandLine;
    const std::wstring program = L"Z:" ARGV_ECHO;
    EXPECT_TRUE(
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(writeEnd);
    std::string output;
    char chunk[4096];
    for (DWORD got = 0; ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0;) output.append(chunk, got);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(readEnd);
    std::vector<std::wstring> words;
    std::wstring word;
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = output.find('\n', at);
        const std::string codes = output.substr(at, end - at);
        word.clear();
        for (std::size_t i = 0; i + 4 <= codes.size(); i += 4)
            word += static_cast<wchar_t>(std::stoul(codes.substr(i, 4), nullptr, 16));
        words.push_back(word);
        at = end + 1;
    }
    return words;
}

TEST(WindowsCommandLine, AStartedProgramsRuntimeGivesBackEveryWord) {
    const std::wstring program = L"Z:" ARGV_ECHO;
    std::vector<std::wstring> expected{program};
    expected.insert(expected.end(), HOSTILE_WORDS.begin(), HOSTILE_WORDS.end());
    EXPECT_EQ(wordsTheChildGot(windowsCommandLine(program, HOSTILE_WORDS)), expected);
}

#endif

}  // namespace
