#pragma once
// ARC and PAK archives, which libclamav cannot open, unpacked by Debian's
// nomarch into a folder of their own.
#include <filesystem>
#include <optional>
#include <string>

#include "outcome.h"

namespace scan {

// A folder only this user can enter (mkdtemp, mode 0700) under $TMPDIR or
// /tmp, removed with everything in it when the object goes.
class PrivateFolder {
public:
    static karv::Outcome<PrivateFolder> create();
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Runs nomarch (found on PATH) in the folder on the open archive, passed as
// a descriptor so that the upload's name never reaches it. Nothing when it
// unpacked without complaint, else why not.
std::optional<std::string> unpackArc(int archive, const PrivateFolder& folder);

}  // namespace scan
