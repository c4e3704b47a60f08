#pragma once
// The scanning library unpacks members into temporary files, and a program
// killed mid-scan leaves them behind: a run keeps them in one folder of its
// own under $TMPDIR (or /tmp), removed with everything in it at the end. A
// run killed outright leaves its folder; the next run of the same program
// removes it, once no run holds its lock (run_temporary_folder.cpp,
// run_temporary_folder_win32.cpp).
#include <filesystem>
#include <string>
#include <string_view>

#include "outcome.h"
#include "unique_fd.h"

namespace karv {

// $TMPDIR, or /tmp when it is unset or empty; on Windows, GetTempPathW's
// folder (TMP, else TEMP, else the user's profile).
std::filesystem::path temporaryBase();

#ifdef _WIN32
// Six random letters and digits, where mkdtemp and mkostemp fill XXXXXX.
std::string randomNameSuffix();
#endif

class RunTemporaryFolder {
public:
    // Removes the folders of killed runs named `program`.XXXXXX, then makes this run's.
    static Outcome<RunTemporaryFolder> make(std::string_view program);
    RunTemporaryFolder(RunTemporaryFolder&& other) noexcept;
    RunTemporaryFolder& operator=(RunTemporaryFolder&&) = delete;
    ~RunTemporaryFolder();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    RunTemporaryFolder(std::filesystem::path path, UniqueFd lock) noexcept
        : path_(std::move(path)), lock_(std::move(lock)) {}

    std::filesystem::path path_;
    UniqueFd lock_;  // held while the run lasts: the folder (Linux), its file LOCK opened with no sharing (Windows)
};

}  // namespace karv
