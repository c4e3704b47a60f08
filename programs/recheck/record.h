#pragma once
// One line of the report: what became of one file of the file base.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recheck {

enum class Outcome { clean, finding, damaged, notChecked };

// "clean", "finding", "damaged", "not checked".
std::string_view outcomeName(Outcome outcome) noexcept;
std::optional<Outcome> outcomeNamed(std::string_view name) noexcept;

// A finding beats damage, damage beats a check left undone.
Outcome worse(Outcome a, Outcome b) noexcept;

struct FileRecord {
    std::string path;  // as walked: the folder given, then the names below it
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex; empty when the file could not be read
    Outcome outcome = Outcome::clean;
    std::vector<std::string> findings;
    std::string reason;                     // why not clean, in one line
    std::optional<std::string> quarantine;  // where a file with a finding went
    std::vector<std::string> hardLinks;     // the file's other names in the file base
    friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

// One JSON object and a line feed. Path bytes that are not UTF-8 are written
// as \udc80..\udcff (as Python's surrogateescape reads them), so the exact
// bytes come back.
std::string recordLine(const FileRecord& record);

// The file record on one line without its line feed; nothing for a summary
// or a line that is not a whole record.
std::optional<FileRecord> parseRecordLine(std::string_view line);

// The start of a record or summary line as recordLine and summaryLine write
// them, cut before its end: what a power cut may leave at a report's end.
bool isCutShort(std::string_view text);

struct Summary {
    std::uint64_t counts[4] = {};  // by Outcome, over every file record of the report
    std::uint64_t checked = 0;     // in this run
    std::uint64_t earlier = 0;     // recorded by an earlier, interrupted run
    std::uint64_t unchanged = 0;   // left out: unchanged since the last run with these signatures
    std::uint64_t unreadableFolders = 0;
    std::uint64_t bytes = 0;  // read in this run
    double seconds = 0;
};

std::string summaryLine(const Summary& summary);
// A summary line as summaryLine writes it, without its line feed.
bool isSummaryLine(std::string_view line);

// JSON string text (without the quotes) for any bytes, as recordLine writes paths.
std::string jsonString(std::string_view bytes);

}  // namespace recheck
