#include "record.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace recheck {
namespace {

constexpr std::array<std::string_view, 4> OUTCOME_NAMES{"clean", "finding", "damaged", "not checked"};
constexpr std::array<std::string_view, 8> KEYS{"path",     "size",   "sha256",     "outcome",
                                               "findings", "reason", "quarantine", "hard_links"};

// The length of the well-formed UTF-8 sequence at the start of text, 0 if none.
std::size_t utf8Length(std::string_view text) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned lowest = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, lowest = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, lowest = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, lowest = 0x10000;
    else
        return 0;
    if (text.size() < length) return 0;
    unsigned codePoint = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return codePoint < lowest || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

void appendEscape(std::string& out, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", value);
    out += text;
}

void appendUtf8(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// Reads the JSON objects recordLine writes: strings, whole numbers, and
// arrays of strings, each key once.
class LineReader {
public:
    explicit LineReader(std::string_view text) noexcept : text_(text) {}

    bool take(char c) noexcept {
        if (pos_ < text_.size() && text_[pos_] == c) return ++pos_, true;
        ranOut_ = ranOut_ || pos_ == text_.size();
        return false;
    }
    // The text ended where more was wanted: a line cut short, not another kind of line.
    bool ranOut() const noexcept { return ranOut_; }
    bool atEnd() const noexcept { return pos_ == text_.size(); }
    char peek() const noexcept { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            const char c = text_[pos_++];
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) return endedEarly();
            const char escape = text_[pos_++];
            switch (escape) {
            case '"':
            case '\\':
            case '/':
                out.push_back(escape);
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'u': {
                unsigned value = 0;
                if (pos_ + 4 > text_.size()) return endedEarly();
                const auto [end, error] = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, value, 16);
                if (error != std::errc{} || end != text_.data() + pos_ + 4) return std::nullopt;
                pos_ += 4;
                if (value >= 0xDC80 && value <= 0xDCFF)
                    out.push_back(static_cast<char>(value - 0xDC00));
                else
                    appendUtf8(out, value);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        if (!take('"')) return std::nullopt;
        return out;
    }

    std::optional<std::uint64_t> number() {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), value);
        if (error != std::errc{}) {
            ranOut_ = ranOut_ || pos_ == text_.size();
            return std::nullopt;
        }
        pos_ = static_cast<std::size_t>(end - text_.data());
        return value;
    }

    std::optional<std::vector<std::string>> strings() {
        if (!take('[')) return std::nullopt;
        std::vector<std::string> out;
        if (take(']')) return out;
        do {
            std::optional<std::string> item = string();
            if (!item) return std::nullopt;
            out.push_back(std::move(*item));
        } while (take(','));
        if (!take(']')) return std::nullopt;
        return out;
    }

private:
    std::nullopt_t endedEarly() noexcept {
        ranOut_ = true;
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    bool ranOut_ = false;
};

bool readField(LineReader& reader, const std::string& key, FileRecord& record, unsigned& seen) {
    const auto mark = [&](unsigned bit) {
        const bool first = (seen & bit) == 0;
        seen |= bit;
        return first;
    };
    if (key == "path") {
        auto value = reader.string();
        return value && mark(1) && (record.path = std::move(*value), true);
    }
    if (key == "size") {
        auto value = reader.number();
        return value && mark(2) && (record.size = *value, true);
    }
    if (key == "sha256") {
        auto value = reader.string();
        return value && mark(4) && (record.sha256 = std::move(*value), true);
    }
    if (key == "outcome") {
        auto value = reader.string();
        if (!value) return false;
        auto outcome = outcomeNamed(*value);
        return outcome && mark(8) && (record.outcome = *outcome, true);
    }
    if (key == "findings") {
        auto value = reader.strings();
        return value && mark(16) && (record.findings = std::move(*value), true);
    }
    if (key == "reason") {
        auto value = reader.string();
        return value && mark(32) && (record.reason = std::move(*value), true);
    }
    if (key == "quarantine") {
        auto value = reader.string();
        return value && mark(64) && (record.quarantine = std::move(*value), true);
    }
    if (key == "hard_links") {
        auto value = reader.strings();
        return value && !value->empty() && mark(128) && (record.hardLinks = std::move(*value), true);
    }
    return false;
}

std::string jsonStrings(const std::vector<std::string>& strings) {
    std::string array = "[";
    for (const std::string& item : strings) array += (array.size() > 1 ? ",\"" : "\"") + jsonString(item) + "\"";
    return array + "]";
}

std::optional<FileRecord> readRecord(LineReader& reader) {
    FileRecord record;
    unsigned seen = 0;
    if (!reader.take('{')) return std::nullopt;
    do {
        std::optional<std::string> key = reader.string();
        if (!key || std::ranges::find(KEYS, *key) == KEYS.end()) return std::nullopt;
        if (!reader.take(':') || !readField(reader, *key, record, seen)) return std::nullopt;
    } while (reader.take(','));
    if (!reader.take('}') || !reader.atEnd()) return std::nullopt;
    constexpr unsigned REQUIRED = 1 | 2 | 4 | 8 | 16 | 32;
    if ((seen & REQUIRED) != REQUIRED) return std::nullopt;
    return record;
}

// The summary line with every number as "#": its keys, in their order.
std::string shapeOf(std::string_view line) {
    std::string shape;
    for (const char c : line) {
        const bool numeral = (c >= '0' && c <= '9') || c == '.';
        if (!numeral)
            shape.push_back(c);
        else if (shape.empty() || shape.back() != '#')
            shape.push_back('#');
    }
    return shape;
}

const std::string& summaryShape() {
    static const std::string shape = [] {
        std::string line = summaryLine({});
        line.pop_back();
        return shapeOf(line);
    }();
    return shape;
}

}  // namespace

std::string_view outcomeName(Outcome outcome) noexcept { return OUTCOME_NAMES[static_cast<std::size_t>(outcome)]; }

std::optional<Outcome> outcomeNamed(std::string_view name) noexcept {
    for (std::size_t i = 0; i < OUTCOME_NAMES.size(); ++i)
        if (OUTCOME_NAMES[i] == name) return static_cast<Outcome>(i);
    return std::nullopt;
}

Outcome worse(Outcome a, Outcome b) noexcept {
    const auto rank = [](Outcome o) {
        switch (o) {
        case Outcome::finding:
            return 3;
        case Outcome::damaged:
            return 2;
        case Outcome::notChecked:
            return 1;
        case Outcome::clean:
            break;
        }
        return 0;
    };
    return rank(b) > rank(a) ? b : a;
}

std::string jsonString(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    while (!bytes.empty()) {
        const auto c = static_cast<unsigned char>(bytes.front());
        const std::size_t length = utf8Length(bytes);
        if (length == 0) {
            appendEscape(out, 0xDC00 + c);
            bytes.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            appendEscape(out, c);
        } else {
            out.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return out;
}

std::string recordLine(const FileRecord& record) {
    std::string line = "{\"path\":\"" + jsonString(record.path) + "\",\"size\":" + std::to_string(record.size) +
                       ",\"sha256\":\"" + record.sha256 + "\",\"outcome\":\"" +
                       std::string(outcomeName(record.outcome)) + "\",\"findings\":" + jsonStrings(record.findings);
    line += ",\"reason\":\"" + jsonString(record.reason) + "\"";
    if (record.quarantine) line += ",\"quarantine\":\"" + jsonString(*record.quarantine) + "\"";
    if (!record.hardLinks.empty()) line += ",\"hard_links\":" + jsonStrings(record.hardLinks);
    return line + "}\n";
}

std::string summaryLine(const Summary& summary) {
    std::uint64_t files = 0;
    for (const std::uint64_t count : summary.counts) files += count;
    char rates[96];
    std::snprintf(rates, sizeof rates, "\"seconds\":%.3f,\"files_per_second\":%.1f", summary.seconds,
                  summary.seconds > 0 ? static_cast<double>(summary.checked) / summary.seconds : 0.0);
    std::string line = "{\"summary\":{\"files\":" + std::to_string(files);
    for (std::size_t i = 0; i < OUTCOME_NAMES.size(); ++i)
        line += ",\"" + std::string(OUTCOME_NAMES[i]) + "\":" + std::to_string(summary.counts[i]);
    line += "},\"checked\":" + std::to_string(summary.checked) + ",\"earlier\":" + std::to_string(summary.earlier) +
            ",\"unchanged\":" + std::to_string(summary.unchanged) +
            ",\"unreadable_folders\":" + std::to_string(summary.unreadableFolders) +
            ",\"bytes\":" + std::to_string(summary.bytes) + "," + rates + "}\n";
    return line;
}

std::optional<FileRecord> parseRecordLine(std::string_view line) {
    LineReader reader(line);
    return readRecord(reader);
}

bool isSummaryLine(std::string_view line) { return shapeOf(line) == summaryShape(); }

bool isCutShort(std::string_view text) {
    if (text.empty()) return false;
    LineReader reader(text);
    // A whole record or summary lacks only its line feed.
    if (readRecord(reader) || reader.ranOut()) return true;
    return summaryShape().starts_with(shapeOf(text));
}

}  // namespace recheck
