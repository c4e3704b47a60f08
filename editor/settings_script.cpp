#include "editor/settings_script.h"

#include <algorithm>

#include "ascii_case.h"
#include "printable.h"

namespace karvset {

namespace {

const MenuItem* itemNamed(std::string_view field) {
    const auto& items = menuItems();
    const auto found =
        std::find_if(items.begin(), items.end(), [field](const MenuItem& item) { return item.field == field; });
    return found == items.end() || field.empty() ? nullptr : &*found;
}

// A wrong name's likely meaning: a field or a label that differs from it
// only in case. Only suggested: a script should say what it means.
const MenuItem* itemMeant(std::string_view name) {
    for (const MenuItem& item : menuItems()) {
        if (item.field.empty()) continue;
        if (karv::equalsIgnoringAsciiCase(item.field, name) || karv::equalsIgnoringAsciiCase(item.label, name))
            return &item;
    }
    return nullptr;
}

std::string noSuchSetting(std::string_view name) {
    const std::string refusal = "no setting is called \"" + std::string(name) + "\"";
    if (const MenuItem* meant = itemMeant(name))
        return refusal + " (names are matched exactly: did you mean " + std::string(meant->field) + "?)";
    return refusal + " (KARVSET.EXE --show lists every name, after its label)";
}

std::string_view textValue(std::span<const char> bytes) {
    return {bytes.data(), static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin())};
}

std::optional<std::string> applyOne(std::string_view assignment, SettingsBlock& block) {
    const std::size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) return "\"" + std::string(assignment) + "\" is not NAME=VALUE";
    const std::string_view name = assignment.substr(0, equals), value = assignment.substr(equals + 1);
    const MenuItem* item = itemNamed(name);
    if (item == nullptr) return noSuchSetting(name);
    if (item->action == MenuAction::FlipFlag) {
        const bool yes = karv::equalsIgnoringAsciiCase(value, "YES");
        if (!yes && !karv::equalsIgnoringAsciiCase(value, "NO")) return std::string(name) + " is YES or NO";
        item->flag(block).set(yes ? 1 : 0);
        return std::nullopt;
    }
    if (value.size() > static_cast<std::size_t>(TEXT_VALUE_WIDTH)) {
        return std::string(name) + " holds at most " + std::to_string(TEXT_VALUE_WIDTH) + " characters";
    }
    const std::span<char> bytes = item->text(block);
    std::fill(bytes.begin(), bytes.end(), '\0');
    std::copy(value.begin(), value.end(), bytes.begin());
    return std::nullopt;
}

}  // namespace

std::string showSettings(const SettingsBlock& block) {
    SettingsBlock copy = block;
    std::string shown;
    for (const MenuItem& item : menuItems()) {
        if (item.field.empty()) continue;
        std::string line(item.label);
        line.resize(std::max<std::size_t>(line.size() + 1, 26), ' ');
        line += item.field;
        line.resize(std::max<std::size_t>(line.size() + 1, 42), ' ');
        line += item.action == MenuAction::FlipFlag ? std::string(item.flag(copy).isYes() ? "YES" : "NO")
                                                    : karv::printable(textValue(item.text(copy)));
        shown += line + "\n";
    }
    return shown;
}

std::optional<std::string> applySettings(std::span<const std::string_view> assignments, SettingsBlock& block) {
    SettingsBlock changed = block;
    for (const std::string_view assignment : assignments) {
        if (auto refused = applyOne(assignment, changed)) return refused;
    }
    block = changed;
    return std::nullopt;
}

}  // namespace karvset
