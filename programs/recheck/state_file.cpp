#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "own_file.h"
#include "record.h"
#include "unique_fd.h"

namespace recheck {
namespace {

// A line per file: size, modification and change times in nanoseconds,
// device, inode, then the path as in the report; the line after the header
// is the signature version. Version 1 knew no change time or device: its
// files are all checked again, once.
constexpr std::string_view HEADER = "karven-recheck state 2";
constexpr std::string_view HEADER_WITHOUT_CHANGE_TIMES = "karven-recheck state 1";

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

template <typename T>
bool readNumber(std::string_view& text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data() + text.size() || *end != ' ') return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return true;
}

bool parseFileLine(std::string_view line, CheckState& state, bool withChangeTimes) {
    FileState file{};
    if (withChangeTimes) {
        if (!readNumber(line, file.size) || !readNumber(line, file.mtimeNanoseconds) ||
            !readNumber(line, file.ctimeNanoseconds) || !readNumber(line, file.device) || !readNumber(line, file.inode))
            return false;
    } else {
        std::uint64_t size, inode;
        std::int64_t mtime;
        if (!readNumber(line, size) || !readNumber(line, mtime) || !readNumber(line, inode)) return false;
    }
    // The path is kept as the report writes it, read back by its record reader.
    std::optional<FileRecord> record =
        parseRecordLine("{\"path\":" + std::string(line) +
                        ",\"size\":0,\"sha256\":\"\",\"outcome\":\"clean\",\"findings\":[],\"reason\":\"\"}");
    if (!record) return false;
    if (withChangeTimes) state.clean[record->path] = file;
    return true;
}

karv::Outcome<CheckState> notAState(const std::string& path, const std::string& what) {
    return karv::Outcome<CheckState>::failure("the state " + path + " is " + what +
                                              "; name a new file, or the state of an earlier run");
}

// The header, then the signature version, then a line per file.
karv::Outcome<CheckState> readState(int fd, const std::string& path) {
    using Loaded = karv::Outcome<CheckState>;
    enum class Fault { none, notOurs, laterVersion, damaged } fault = Fault::none;
    bool withChangeTimes = false;
    std::size_t number = 0;
    CheckState state;
    const auto take = [&](std::string_view line) {
        switch (number++) {
        case 0:
            withChangeTimes = line == HEADER;
            if (withChangeTimes || line == HEADER_WITHOUT_CHANGE_TIMES) return true;
            fault = line.starts_with("karven-recheck state ") ? Fault::laterVersion : Fault::notOurs;
            return false;
        case 1:
            state.signatureVersion = line;
            return true;
        default:
            fault = parseFileLine(line, state, withChangeTimes) ? Fault::none : Fault::damaged;
            return fault == Fault::none;
        }
    };
    karv::Outcome<Lines> read = readLines(fd, "the state " + path, take);
    if (!read) return Loaded::failure(read.error);
    if (fault == Fault::none && number == 0) fault = Fault::notOurs;
    if (fault == Fault::none && (number < 2 || read.value->refused || !read.value->tail.empty()))
        fault = Fault::damaged;
    switch (fault) {
    case Fault::notOurs:
        return notAState(path, "not one of karven-recheck's");
    case Fault::laterVersion:
        return notAState(path, "of another version of karven-recheck");
    case Fault::damaged:
        return Loaded::failure("the state " + path + " is damaged; remove it to check everything");
    case Fault::none:
        break;
    }
    return Loaded::success(std::move(state));
}

}  // namespace

FileState stateOf(const Candidate& file) noexcept {
    return {file.size, file.mtimeNanoseconds, file.ctimeNanoseconds, static_cast<std::uint64_t>(file.device),
            static_cast<std::uint64_t>(file.inode)};
}

bool CheckState::unchangedAndClean(const Candidate& file, const std::string& signatures) const {
    if (signatures != signatureVersion) return false;
    const auto found = clean.find(file.path);
    return found != clean.end() && found->second == stateOf(file);
}

karv::Outcome<CheckState> loadState(const std::string& path) {
    using Loaded = karv::Outcome<CheckState>;
    OwnFile own = openOwnFile(path, O_RDONLY);
    if (!own.fd && own.notRegular.empty() && errno == ENOENT) return Loaded::success({});
    if (!own.notRegular.empty()) return notAState(path, own.notRegular);
    if (!own.fd) return Loaded::failure(systemError("cannot open the state " + path));
    return readState(own.fd.get(), path);
}

karv::Status saveState(const std::string& path, const CheckState& state) {
    using Saved = karv::Status;
    std::string text = std::string(HEADER) + "\n" + state.signatureVersion + "\n";
    for (const auto& [file, info] : state.clean)
        text += std::to_string(info.size) + " " + std::to_string(info.mtimeNanoseconds) + " " +
                std::to_string(info.ctimeNanoseconds) + " " + std::to_string(info.device) + " " +
                std::to_string(info.inode) + " \"" + jsonString(file) + "\"\n";
    // A name of its own, so that no file that is there is ever written over.
    std::string temporary = path + ".XXXXXX";
    karv::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd || ::fchmod(fd.get(), 0644) != 0) {
        const std::string reason = systemError("cannot write the state " + temporary);
        if (fd) ::unlink(temporary.c_str());
        return Saved::failure(reason);
    }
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
