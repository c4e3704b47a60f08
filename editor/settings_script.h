#pragma once
// The settings without a terminal: shown as text, and set from NAME=VALUE
// words, with the limits the menu keeps.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "editor/settings_editor.h"

namespace karvset {

// One line per setting, in the menu's order: its label, its field name, its value.
std::string showSettings(const SettingsBlock& block);

// Applies every assignment, or none: the reason for the first one refused.
// NAME is a field name as showSettings prints it; a text value holds at most
// as many characters as the menu shows, a flag is YES or NO.
std::optional<std::string> applySettings(std::span<const std::string_view> assignments, SettingsBlock& block);

}  // namespace karvset
