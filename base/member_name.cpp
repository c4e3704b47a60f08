#include "member_name.h"

#include <algorithm>
#include <set>
#include <vector>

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

namespace {

bool isWindowsDevice(std::string_view name) noexcept {
    // The part before the first dot, spaces after it dropped, names the device.
    name = name.substr(0, name.find('.'));
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (karv::equalsIgnoringAsciiCase(name, device)) return true;
    if (name.size() < 4 || !(karv::equalsIgnoringAsciiCase(name.substr(0, 3), "COM") ||
                             karv::equalsIgnoringAsciiCase(name.substr(0, 3), "LPT")))
        return false;
    // Windows counts the superscripts 1, 2 and 3 as digits there too: as
    // Windows-1252 bytes or UTF-8.
    const std::string_view number = name.substr(3);
    for (const std::string_view digit : {"\xb9", "\xb2", "\xb3", "\xc2\xb9", "\xc2\xb2", "\xc2\xb3"})
        if (number == digit) return true;
    return number.size() == 1 && number[0] >= '1' && number[0] <= '9';
}

}  // namespace

bool windowsRefusesName(std::string_view name) noexcept {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return true;
    const bool forbidden = std::ranges::any_of(name, [](char c) {
        return static_cast<unsigned char>(c) < 0x20 ||
               std::string_view("<>:\"|?*/\\").find(c) != std::string_view::npos;
    });
    return forbidden || isWindowsDevice(name);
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

std::string laidOutPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            parts.push_back(part);
        } else if (parts.empty()) {
            return {};
        } else {
            parts.pop_back();
        }
    }
    std::string laid;
    for (const std::string_view part : parts) laid.append(laid.empty() ? "" : "/").append(part);
    return laid;
}

std::string linkedPath(const std::string& link, const std::string& target) {
    if (target.starts_with('/')) return laidOutPath(target);
    const std::size_t slash = link.rfind('/');
    return laidOutPath((slash == std::string::npos ? std::string() : link.substr(0, slash + 1)) + target);
}

std::vector<std::pair<std::string, std::string>> followLinks(
    const std::map<std::string, std::string>& leadsTo, const std::function<bool(const std::string&)>& holdsBytes) {
    // Where each link walked so far ends; empty where it leads nowhere.
    std::map<std::string, std::string> endOf;
    for (const auto& [start, target] : leadsTo) {
        std::vector<std::string> chain;
        std::set<std::string> onChain;
        std::string at = start;
        while (!holdsBytes(at) && !endOf.contains(at)) {
            const auto next = leadsTo.find(at);
            if (next == leadsTo.end() || !onChain.insert(at).second) break;
            chain.push_back(at);
            at = next->second;
        }
        const auto known = endOf.find(at);
        const std::string end = holdsBytes(at) ? at : known != endOf.end() ? known->second : std::string();
        for (const std::string& link : chain) endOf[link] = end;
    }
    std::vector<std::pair<std::string, std::string>> reached;
    for (auto& [link, end] : endOf)
        if (!end.empty()) reached.emplace_back(link, std::move(end));
    return reached;
}

bool namesFolder(std::string_view name) noexcept {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

}  // namespace archive
