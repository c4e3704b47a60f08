#include "member_name.h"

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

bool namesFolder(std::string_view name) noexcept {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

}  // namespace archive
