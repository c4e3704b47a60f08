// ARC and PAK on Windows: nomarch has no Windows build, so every ARC
// archive is "not scanned" there. The private folder is made as on Linux.
#include <cstring>

#include "arc_unpacker.h"
#include "positioned_io.h"
#include "processor/tool_runner.h"
#include "processor/windows_command_line.h"
#include "processor/windows_startup.h"
#include "run_temporary_folder.h"
#include "unique_handle.h"
#include "windows_paths.h"

namespace scan {
namespace {

// A hostile archive must not hold the upload for ever.
constexpr DWORD UNPACK_TIME_LIMIT_MILLISECONDS = 120 * 1000;
constexpr std::size_t COPY_BLOCK = 64 * 1024;

using karv::UniqueHandle;

std::string reasonOf(DWORD error) { return std::strerror(karv::errnoOf(error)); }

std::optional<std::wstring> programOnPath(const std::string& program) {
    for (const std::string& candidate : karven::windowsSearchCandidates(program)) {
        const std::wstring path = karv::wideOf(candidate);
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return path;
    }
    return std::nullopt;
}

// The program reads an archive by its name: a copy of the very bytes that
// were judged, beside the folder, so that nothing swapped in under the
// upload's name is read and the name never reaches the program. Removed
// when it goes.
class ArchiveCopy {
public:
    explicit ArchiveCopy(std::wstring path) : path_(std::move(path)) {}
    ArchiveCopy(const ArchiveCopy&) = delete;
    ArchiveCopy& operator=(const ArchiveCopy&) = delete;
    ~ArchiveCopy() { ::DeleteFileW(path_.c_str()); }
    const std::wstring& path() const noexcept { return path_; }

    std::optional<std::string> fill(int archive) const {
        const UniqueHandle copy(
            ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
        if (!copy) return reasonOf(::GetLastError());
        std::vector<unsigned char> block(COPY_BLOCK);
        for (std::uint64_t at = 0;;) {
            const ssize_t got = karv::readAt(archive, block.data(), block.size(), at);
            if (got < 0) return std::string(std::strerror(errno));
            if (got == 0) return std::nullopt;
            DWORD put = 0;
            if (!::WriteFile(copy.get(), block.data(), static_cast<DWORD>(got), &put, nullptr) ||
                put != static_cast<DWORD>(got))
                return reasonOf(::GetLastError());
            at += static_cast<std::uint64_t>(got);
        }
    }

private:
    std::wstring path_;
};

UniqueHandle nullDevice(DWORD access) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return UniqueHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The exit status, or -1 when it had to be ended.
long runWithin(const std::wstring& program, std::wstring line, const std::wstring& folder, DWORD limit,
               std::string& failure) {
    const UniqueHandle input = nullDevice(GENERIC_READ), output = nullDevice(GENERIC_WRITE);
    if (!input || !output) {
        failure = "cannot open NUL: " + reasonOf(::GetLastError());
        return -1;
    }
    karven::ChildStartup startup(input.get(), output.get(), output.get(), {input.get(), output.get()});
    if (!startup.ready()) {
        failure = "cannot hand over its handles";
        return -1;
    }
    PROCESS_INFORMATION process{};
    const bool started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, folder.c_str(),
                                          startup.info(), &process);
    const DWORD error = ::GetLastError();
    if (!started) {
        failure = "cannot be started: " + reasonOf(error);
        return -1;
    }
    ::CloseHandle(process.hThread);
    const UniqueHandle child(process.hProcess);
    if (::WaitForSingleObject(child.get(), limit) != WAIT_OBJECT_0) {
        ::TerminateProcess(child.get(), 1);
        ::WaitForSingleObject(child.get(), INFINITE);
        return -1;
    }
    DWORD code = 1;
    return ::GetExitCodeProcess(child.get(), &code) ? static_cast<long>(code) : -1;
}

}  // namespace

karv::Outcome<PrivateFolder> PrivateFolder::create() {
    const std::filesystem::path base = karv::temporaryBase();
    for (;;) {
        std::filesystem::path folder = base / ("SCAN.EXE." + karv::randomNameSuffix());
        if (::CreateDirectoryW(folder.c_str(), nullptr))
            return karv::Outcome<PrivateFolder>::success(PrivateFolder(std::move(folder)));
        if (const DWORD error = ::GetLastError(); error != ERROR_ALREADY_EXISTS)
            return karv::Outcome<PrivateFolder>::failure("cannot make a temporary folder in " + base.string() + ": " +
                                                         std::strerror(karv::errnoOf(error)));
    }
}

// A program that ran in the folder may hold it for a moment after its end.
void PrivateFolder::removeAll(const std::filesystem::path& folder) noexcept {
    constexpr int TRIES = 40;
    std::error_code error;
    for (int tried = 0; tried < TRIES; ++tried) {
        if (std::filesystem::remove_all(folder, error); !error && !std::filesystem::exists(folder, error)) return;
        ::Sleep(25);
    }
}

std::optional<std::string> runUnpacker(std::string_view what, std::vector<std::string> words, int archive,
                                       const PrivateFolder& folder) {
    const std::string unpacker = std::string(what) + " " + words.front();
    const std::optional<std::wstring> program = programOnPath(words.front());
    if (!program) return unpacker + " cannot be started: not found on PATH";
    const ArchiveCopy copy(folder.path().wstring() + L".archive");
    if (std::optional<std::string> failure = copy.fill(archive))
        return "cannot pass the archive to " + words.front() + ": " + *failure;
    std::vector<std::wstring> wide;
    for (std::size_t i = 1; i < words.size(); ++i) wide.push_back(karv::wideOf(words[i]));
    wide.push_back(copy.path());
    std::string failure;
    const long status = runWithin(*program, karven::windowsCommandLine(*program, wide), folder.path().wstring(),
                                  UNPACK_TIME_LIMIT_MILLISECONDS, failure);
    if (!failure.empty()) return unpacker + " " + failure;
    if (status != 0) return unpacker + " failed on it";
    return std::nullopt;
}

std::optional<std::string> unpackArc(int, const PrivateFolder&) {
    return "the ARC unpacker nomarch cannot be started: there is none for Windows";
}

}  // namespace scan
