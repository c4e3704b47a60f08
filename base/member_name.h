#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace archive {

// Where a member may land in a flat folder: the last part of its name, after
// every folder part ("/" or "\" separated) and a drive prefix ("C:"). Empty
// when nothing usable is left ("", ".", "..").
std::string_view flatMemberName(std::string_view memberName) noexcept;

// Whether Windows would make of a flat name something other than a file of
// that name, or refuse it: a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1
// to LPT9, and with a superscript 1, 2 or 3, CONIN$, CONOUT$, in any case,
// with any extension or spaces after), a name ending in a dot or a space, a stream (":"), or a character
// Windows keeps out of names (< > " | ? * / \ and the control characters).
bool windowsRefusesName(std::string_view flatName) noexcept;

// FILE_ID.DIZ and DESC.SDI, in any case: hosts show them to every caller,
// text or not.
bool isListingDescription(std::string_view memberName) noexcept;

// A stored path as an extractor lays it out: no empty or "." parts, ".."
// taking one back. Empty where it climbs out, where no member lies.
std::string laidOutPath(std::string_view path);

// Where a symbolic link stored at `link` leads: from its own folder, or from
// the top for an absolute one.
std::string linkedPath(const std::string& link, const std::string& target);

// Links among members followed as an extractor's links are: `leadsTo` maps
// each link's laid-out path to the path it names. Each link that ends at a
// path for which `holdsBytes` holds, through any chain, comes back once with
// that path; those that lead nowhere or round in a circle do not. The time
// grows with the links, not with their square.
std::vector<std::pair<std::string, std::string>> followLinks(const std::map<std::string, std::string>& leadsTo,
                                                             const std::function<bool(const std::string&)>& holdsBytes);

// A name ending in a separator stands for a folder.
bool namesFolder(std::string_view memberName) noexcept;

}  // namespace archive
