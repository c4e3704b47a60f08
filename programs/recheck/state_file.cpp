#include "state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "record.h"
#include "unique_fd.h"

namespace recheck {
namespace {

// A line per file: size, mtime in nanoseconds, inode, then the path as in
// the report; the first line is the signature version.
constexpr std::string_view HEADER = "karven-recheck state 1\n";

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

template <typename T>
bool readNumber(std::string_view& text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data() + text.size() || *end != ' ') return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return true;
}

bool parseFileLine(std::string_view line, CheckState& state) {
    FileState file{};
    if (!readNumber(line, file.size) || !readNumber(line, file.mtimeNanoseconds) || !readNumber(line, file.inode))
        return false;
    // The path is kept as the report writes it, read back by its record reader.
    std::optional<FileRecord> record =
        parseRecordLine("{\"path\":" + std::string(line) +
                        ",\"size\":0,\"sha256\":\"\",\"outcome\":\"clean\",\"findings\":[],\"reason\":\"\"}");
    if (!record) return false;
    state.clean[record->path] = file;
    return true;
}

}  // namespace

FileState stateOf(const Candidate& file) noexcept {
    return {file.size, file.mtimeNanoseconds, static_cast<std::uint64_t>(file.inode)};
}

bool CheckState::unchangedAndClean(const Candidate& file, const std::string& signatures) const {
    if (signatures != signatureVersion) return false;
    const auto found = clean.find(file.path);
    return found != clean.end() && found->second == stateOf(file);
}

karv::Outcome<CheckState> loadState(const std::string& path) {
    using Loaded = karv::Outcome<CheckState>;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return errno == ENOENT ? Loaded::success({}) : Loaded::failure(systemError("cannot open the state " + path));
    std::string header, version, line;
    const auto damaged = [&] {
        return Loaded::failure("the state " + path + " is damaged; remove it to check everything");
    };
    if (!std::getline(in, header) || header + "\n" != HEADER || !std::getline(in, version)) return damaged();
    CheckState state{version, {}};
    while (std::getline(in, line))
        if (!parseFileLine(line, state)) return damaged();
    if (in.bad()) return Loaded::failure(systemError("cannot read the state " + path));
    return Loaded::success(std::move(state));
}

karv::Status saveState(const std::string& path, const CheckState& state) {
    using Saved = karv::Status;
    std::string text(HEADER);
    text += state.signatureVersion + "\n";
    for (const auto& [file, info] : state.clean)
        text += std::to_string(info.size) + " " + std::to_string(info.mtimeNanoseconds) + " " +
                std::to_string(info.inode) + " \"" + jsonString(file) + "\"\n";
    const std::string temporary = path + ".new";
    karv::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return Saved::failure(systemError("cannot write the state " + temporary));
    for (std::string_view rest = text; !rest.empty();) {
        const ssize_t written = ::write(fd.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const std::string reason = systemError("cannot write the state " + temporary);
            ::unlink(temporary.c_str());
            return Saved::failure(reason);
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd.get()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = systemError("cannot save the state " + path);
        ::unlink(temporary.c_str());
        return Saved::failure(reason);
    }
    return Saved::success();
}

}  // namespace recheck
