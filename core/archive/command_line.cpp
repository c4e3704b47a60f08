#include "command_line.h"

#include <charconv>
#include <string_view>

namespace archive {
namespace {

// `arguments` holds argv from argv[1] on.
bool parseCount(std::string_view text, uint64_t& into) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), into);
    return error == std::errc{} && end == text.data() + text.size();
}

Status parseLimitOption(std::string_view option, Limits& limits) {
    constexpr std::string_view maxSize = "--max-size=", maxMembers = "--max-members=", threads = "--threads=";
    uint64_t value = 0;
    if (option.starts_with(maxSize) && parseCount(option.substr(maxSize.size()), value)) {
        limits.maxTotalSize = value;
    } else if (option.starts_with(maxMembers) && parseCount(option.substr(maxMembers.size()), value)) {
        limits.maxMembers = value;
    } else if (option.starts_with(threads) && parseCount(option.substr(threads.size()), value) && value >= 1 &&
               value <= 64) {
        limits.threads = static_cast<unsigned>(value);
    } else {
        return Status::failure("unknown or malformed option: " + std::string{option});
    }
    return Status::success();
}

}  // namespace

Result<ArchiverCall> parseArchiverCall(std::span<const char* const> arguments) {
    using R = Result<ArchiverCall>;
    using Action = ArchiverCall::Action;
    const std::string_view second = arguments.size() >= 2 ? arguments[1] : "";
    if (arguments.size() == 3 && second == "-d") return R::success({Action::DeleteMembers, arguments[0], arguments[2]});
    if (arguments.size() == 2 && second == "-z") return R::success({Action::SetComment, arguments[0], {}});
    if (arguments.size() == 2 && second != "-d" && !second.empty())
        return R::success({Action::AddFile, arguments[0], arguments[1]});
    return R::failure(ARCHIVER_USAGE);
}

Result<ExtractorCall> parseExtractorCall(std::span<const char* const> arguments) {
    using R = Result<ExtractorCall>;
    ExtractorCall call;
    size_t firstOption = 0;
    const std::string_view mode = arguments.size() >= 2 ? arguments[1] : "";
    if (mode == "-t") {
        call.action = ExtractorCall::Action::Test;
        firstOption = 2;
    } else if (mode == "-o" && arguments.size() >= 3) {
        call.action = ExtractorCall::Action::Extract;
        call.folder = arguments[2];
        firstOption = 3;
    } else {
        return R::failure(EXTRACTOR_USAGE);
    }
    call.archive = arguments[0];
    for (size_t i = firstOption; i < arguments.size(); ++i)
        if (Status s = parseLimitOption(arguments[i], call.limits); !s.ok()) return R::failure(s.error);
    return R::success(std::move(call));
}

}  // namespace archive
