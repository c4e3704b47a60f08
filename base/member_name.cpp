#include "member_name.h"

#include "ascii_case.h"

namespace archive {

std::string_view flatMemberName(std::string_view name) noexcept {
    const size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (drive) name.remove_prefix(2);
    if (name == "." || name == "..") return {};
    return name;
}

bool isListingDescription(std::string_view memberName) noexcept {
    // The extractor gives a second member of one name a "~N" suffix.
    const std::size_t tilde = memberName.rfind('~');
    if (tilde != std::string_view::npos && tilde + 1 < memberName.size() &&
        memberName.find_first_not_of("0123456789", tilde + 1) == std::string_view::npos) {
        memberName = memberName.substr(0, tilde);
    }
    return karv::equalsIgnoringAsciiCase(memberName, "FILE_ID.DIZ") ||
           karv::equalsIgnoringAsciiCase(memberName, "DESC.SDI");
}

bool namesFolder(std::string_view name) noexcept {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

}  // namespace archive
