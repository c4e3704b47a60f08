#define _CRT_RAND_S  // rand_s, for the channel's secret
// Starting programs on Windows: CreateProcessW with the one command line the
// words make, the standard handles handed over as POSIX hands descriptors
// (and nothing else inherited), what the program says passed on through
// pipes of ours and kept for the log.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "processor/tool_runner.h"
#include "processor/windows_command_line.h"
#include "processor/windows_startup.h"
#include "status_channel.h"
#include "unique_handle.h"
#include "windows_paths.h"

namespace karven {

namespace {

using karv::UniqueHandle;

constexpr std::int16_t CANNOT_START = -1;
constexpr std::int16_t REDIRECTION_FAILED = 1;
constexpr std::size_t MOST_KEPT_OUTPUT = 16 * 1024;
constexpr std::size_t MOST_KEPT_ANSWER = 256;

SECURITY_ATTRIBUTES inheritable() noexcept { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

UniqueHandle openForChild(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    return UniqueHandle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                      disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

UniqueHandle openNullDevice(DWORD access) { return openForChild(L"NUL", access, OPEN_EXISTING); }

UniqueHandle openRedirection(const Redirection& target, bool forWriting) {
    const DWORD access = forWriting ? GENERIC_WRITE : GENERIC_READ;
    if (target.nullDevice) return openNullDevice(access);
    return openForChild(karv::wideOf(target.file), access, forWriting ? CREATE_ALWAYS : OPEN_EXISTING);
}

// Our copy of a handle the child may inherit; the original stays ours.
UniqueHandle inheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return {};
    return UniqueHandle(copy);
}

// One stream of the child, read on a thread of its own to its end.
struct TeeStream {
    UniqueHandle pipe;
    HANDLE destination;  // nullptr: kept only
    std::string* kept;
    std::size_t mostKept;
};

void pumpUntilClosed(TeeStream& stream) {
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(stream.pipe.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        DWORD put = 0;
        if (stream.destination) ::WriteFile(stream.destination, chunk, got, &put, nullptr);
        const std::size_t room = stream.mostKept - std::min(stream.kept->size(), stream.mostKept);
        stream.kept->append(chunk, std::min<std::size_t>(got, room));
    }
}

// A pipe whose writing end the child inherits; the reading end is ours.
UniqueHandle teeInto(std::vector<TeeStream>& tees, HANDLE destination, std::string& kept, std::size_t mostKept) {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    SECURITY_ATTRIBUTES attributes = inheritable();
    if (!::CreatePipe(&readEnd, &writeEnd, &attributes, 0)) return {};
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    tees.push_back({UniqueHandle(readEnd), destination, &kept, mostKept});
    return UniqueHandle(writeEnd);
}

std::string freshSecret() {
    std::string secret;
    for (int i = 0; i < 4; ++i) {
        unsigned int value = 0;
        if (::rand_s(&value) != 0) return {};
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", value);
        secret += digits;
    }
    return secret;
}

// This process's environment, with the channel named only as offered.
std::wstring environmentOffering(const std::wstring& channel) {
    const std::wstring prefix = karv::wideOf(karv::STATUS_CHANNEL_VARIABLE) + L"=";
    std::vector<std::wstring> entries;
    wchar_t* all = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = all; entry && *entry; entry += std::wcslen(entry) + 1) {
        if (std::wstring_view(entry).substr(0, prefix.size()) != prefix) entries.emplace_back(entry);
    }
    if (all) ::FreeEnvironmentStringsW(all);
    if (!channel.empty()) entries.push_back(prefix + channel);
    // Windows wants the block sorted by name, without regard to case.
    std::sort(entries.begin(), entries.end(),
              [](const std::wstring& a, const std::wstring& b) { return ::lstrcmpiW(a.c_str(), b.c_str()) < 0; });
    std::wstring block;
    for (const std::wstring& entry : entries) block += entry + L'\0';
    return block + L'\0';
}

ToolResult cannotStart(std::string_view what, std::string_view why) {
    return {CANNOT_START, false, "cannot start " + std::string(what) + ": " + std::string(why), {}};
}

std::string windowsError(DWORD error) {
    if (error == ERROR_BAD_EXE_FORMAT) return "it is no 64-bit Windows program";
    return std::strerror(karv::errnoOf(error));
}

// Windows gives a status of 32 bits; a program that crashed ends with an
// exception code there. Only what a DOS program could return is a status.
ToolResult resultOf(HANDLE process) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return {CANNOT_START, true, "lost track of it", {}};
    if (code > 255) {
        char text[48];
        std::snprintf(text, sizeof text, "it ended with code 0x%08lX", static_cast<unsigned long>(code));
        return {CANNOT_START, true, text, {}};
    }
    return {static_cast<std::int16_t>(code), true, {}, {}};
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The standard handles the child gets; nullptr keeps this process's own.
struct StandardStreams {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
    bool teeOutput = false;
    bool outputShown = true;
};

HANDLE ownOr(HANDLE given, DWORD which) { return given ? given : ::GetStdHandle(which); }

ToolResult startAndWait(const std::vector<std::string>& candidates, const std::vector<std::string>& argv,
                        StandardStreams streams, ToolResult notFound) {
    std::vector<TeeStream> tees;
    std::string kept, answer;
    UniqueHandle outputEnd, errorEnd;
    if (streams.teeOutput && streams.output) {
        outputEnd = teeInto(tees, streams.outputShown ? streams.output : nullptr, kept, MOST_KEPT_OUTPUT);
        if (outputEnd) streams.output = outputEnd.get();
    }
    errorEnd = teeInto(tees, ownOr(streams.error, STD_ERROR_HANDLE), kept, MOST_KEPT_OUTPUT);
    if (errorEnd) streams.error = errorEnd.get();
    // Copies the child may inherit, exactly these and no other handle.
    UniqueHandle input = inheritableCopy(ownOr(streams.input, STD_INPUT_HANDLE));
    UniqueHandle output = inheritableCopy(ownOr(streams.output, STD_OUTPUT_HANDLE));
    UniqueHandle error = inheritableCopy(ownOr(streams.error, STD_ERROR_HANDLE));

    const std::string secret = freshSecret();
    UniqueHandle channelEnd = secret.empty() ? UniqueHandle() : teeInto(tees, nullptr, answer, MOST_KEPT_ANSWER);
    const std::wstring channel =
        channelEnd ? std::to_wstring(reinterpret_cast<std::uintptr_t>(channelEnd.get())) + L":" + karv::wideOf(secret)
                   : std::wstring();
    std::wstring environment = environmentOffering(channel);

    std::vector<HANDLE> inherited;
    for (const UniqueHandle* handle : {&input, &output, &error, &channelEnd})
        if (*handle) inherited.push_back(handle->get());
    ChildStartup startup(input.get(), output.get(), error.get(), std::move(inherited));
    if (!startup.ready())
        return cannotStart(candidates.empty() ? argv.front() : candidates.front(), "cannot hand over its handles");

    std::vector<std::wstring> words;
    for (std::size_t i = 1; i < argv.size(); ++i) words.push_back(karv::wideOf(argv[i]));
    ToolResult result = std::move(notFound);
    for (const std::string& candidate : candidates) {
        const std::wstring program = karv::wideOf(candidate);
        if (!isFile(program)) continue;
        std::wstring line = windowsCommandLine(program, words);
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                              EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                              startup.info(), &process)) {
            result = cannotStart(candidate, windowsError(::GetLastError()));
            continue;
        }
        ::CloseHandle(process.hThread);
        const UniqueHandle child(process.hProcess);
        // Only the child holds the writing ends now: the pipes end with it.
        for (UniqueHandle* ours : {&outputEnd, &errorEnd, &channelEnd, &input, &output, &error}) ours->reset();
        std::vector<std::thread> pumps;
        for (TeeStream& tee : tees) pumps.emplace_back(pumpUntilClosed, std::ref(tee));
        result = resultOf(child.get());
        for (std::thread& pump : pumps) pump.join();
        result.output = std::move(kept);
        result.vouched = result.status >= 0 && !secret.empty() && answer == karv::statusAnswer(secret, result.status);
        break;
    }
    return result;
}

ToolResult redirectionFailed(const Redirection& target) {
    return {REDIRECTION_FAILED,
            false,
            "cannot open " + (target.nullDevice ? std::string("NUL") : target.file) + ": " +
                std::strerror(karv::errnoOf(::GetLastError())),
            {}};
}

bool isAbsolute(std::string_view path) noexcept {
    return path.starts_with("\\\\") || (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}

}  // namespace

std::vector<std::string> windowsSearchCandidates(std::string_view program) {
    if (program.find_first_of("/\\:") != std::string_view::npos) return extensionCandidates(program);
    std::vector<std::string> candidates;
    const char* searchPath = std::getenv("PATH");
    if (program.empty() || searchPath == nullptr) return candidates;
    std::string_view rest = searchPath;
    for (;;) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view folder = rest.substr(0, semicolon);
        if (isAbsolute(folder)) {
            std::string base(folder);
            if (!base.ends_with('\\') && !base.ends_with('/')) base += '\\';
            base += program;
            for (std::string& candidate : extensionCandidates(base)) candidates.push_back(std::move(candidate));
        }
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    return candidates;
}

ToolResult spawnTool(std::string_view programPath, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{""};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const UniqueHandle nullOutput = openNullDevice(GENERIC_WRITE);
    if (!nullOutput) std::fputs("error redirecting stdout\n", stderr);
    return startAndWait(extensionCandidates(programPath), argv, {.output = nullOutput.get()},
                        cannotStart(programPath, "no such file"));
}

ToolResult spawnCommand(const Command& command, int consoleDescriptor) {
    CommandPlan plan = planCommand(command, std::nullopt);
    plan.candidates = windowsSearchCandidates(command.program);
    const UniqueHandle input = plan.input ? openRedirection(*plan.input, false) : UniqueHandle();
    if (plan.input && !input) return redirectionFailed(*plan.input);
    const UniqueHandle output = plan.output             ? openRedirection(*plan.output, true)
                                : consoleDescriptor < 0 ? openNullDevice(GENERIC_WRITE)
                                                        : UniqueHandle();
    if ((plan.output || consoleDescriptor < 0) && !output) {
        return redirectionFailed(plan.output ? *plan.output : Redirection{true, {}});
    }
    const HANDLE console = consoleDescriptor < 0 ? nullptr : karv::handleOf(consoleDescriptor);
    return startAndWait(
        plan.candidates, plan.argv,
        {.input = input.get(),
         .output = output ? output.get() : console,
         .error = console,
         .teeOutput = !plan.output,
         .outputShown = consoleDescriptor >= 0},
        cannotStart(command.program,
                    command.program.find_first_of("/\\") == std::string::npos ? "not found on PATH" : "no such file"));
}

}  // namespace karven
