#pragma once
// ARC and PAK archives, which libclamav cannot open, unpacked by Debian's
// nomarch into a folder of their own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outcome.h"

namespace scan {

// A folder only this user can enter (mkdtemp, mode 0700) under $TMPDIR or
// /tmp (on Windows, in the run's temporary folder), removed with everything
// in it when the object goes.
class PrivateFolder {
public:
    static karv::Outcome<PrivateFolder> create();
    PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        if (!path_.empty()) removeAll(path_);
    }

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    static void removeAll(const std::filesystem::path& folder) noexcept;
    std::filesystem::path path_;
};

// Runs an unpacker program (`words`: found on PATH, no shell) in the folder
// on the open archive, passed last as /dev/fd/3 so that the upload's name
// never reaches it, for at most two minutes. Nothing when it unpacked
// without complaint, else why not, named as `what` ("the ARC unpacker").
std::optional<std::string> runUnpacker(std::string_view what, std::vector<std::string> words, int archive,
                                       const PrivateFolder& folder);

// 7-Zip's reader for ARJ (package p7zip-full; 7z.exe on Windows). x: with
// folders, so that no member takes another's place; -tarj: no other reader;
// -p-: a password given, so that 7z never asks for one on the terminal.
inline std::optional<std::string> unpackArj(int archive, const PrivateFolder& folder) {
    return runUnpacker("the ARJ unpacker", {"7z", "x", "-tarj", "-y", "-bd", "-p-"}, archive, folder);
}

// nomarch, for ARC and PAK; on Windows, where there is none, why not.
std::optional<std::string> unpackArc(int archive, const PrivateFolder& folder);

}  // namespace scan
