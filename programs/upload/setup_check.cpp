#include "setup_check.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "move_file.h"
#include "outcome.h"
#include "printable.h"
#include "processor/settings_block.h"
#include "quarantine.h"
#include "unique_fd.h"

namespace host {

namespace {

using karv::printable;
using karven::SettingsBlock;

// Kept backwards, so that this program's own file is no finding.
constexpr std::string_view EICAR_BACKWARDS = "*H+H$!ELIF-TSET-SURIVITNA-DRADNATS-RACIE$}7)CC7)^P(45XZP\\4[PA@%P!O5X";
constexpr std::string_view CLEAN_TEXT = "A clean upload made by karven-upload --check.\r\n";
constexpr const char* SCANNER = "SCAN.EXE";
constexpr const char* SCANNER_ENGINE = "SCAN.EXE's engine";
// The result first, then what was tried; a fix goes on a line of its own.
constexpr int RESULT_COLUMN = 6;

class Table {
public:
    void row(const std::string& what, const std::string& fix) {
        ++rows_;
        if (!fix.empty()) ++failures_;
        std::printf("%-*s%s\n", RESULT_COLUMN, fix.empty() ? "OK" : "FAIL", printable(what).c_str());
        if (!fix.empty()) std::printf("%*s%s\n", RESULT_COLUMN, "", printable(fix).c_str());
        std::fflush(stdout);
    }
    // Something the sysop should know that is no failure, under the row before.
    void note(const std::string& text) { std::printf("%*s%s\n", RESULT_COLUMN, "", printable(text).c_str()); }
    int end() const {
        if (failures_ == 0) {
            std::printf("\nAll %d checks passed.\n", rows_);
            return 0;
        }
        std::printf("\n%d of %d checks failed.\n", failures_, rows_);
        return 1;
    }

private:
    int rows_ = 0;
    int failures_ = 0;
};

// A folder of our own, removed with what is in it.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& parent) {
        std::string pattern = parent + "/.karven-check-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        else
            error_ = std::strerror(errno);
    }
    ~PrivateFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }  // empty when it could not be made
    const std::string& error() const { return error_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
    std::string error_;
};

std::string temporaryParent() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
}

void putLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A ZIP archive with one stored member.
std::string storedZip(std::string_view name, std::string_view content) {
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const auto size = static_cast<std::uint32_t>(content.size());
    const auto nameLength = static_cast<std::uint32_t>(name.size());
    auto common = [&](std::string& out) {
        putLe(out, 10, 2);    // version needed
        putLe(out, 0, 2);     // flags
        putLe(out, 0, 2);     // stored
        putLe(out, 0, 2);     // time
        putLe(out, 0x21, 2);  // date: 1980-01-01
        putLe(out, crc, 4);
        putLe(out, size, 4);
        putLe(out, size, 4);
        putLe(out, nameLength, 2);
        putLe(out, 0, 2);  // extra field
    };
    std::string zip;
    putLe(zip, 0x04034b50, 4);
    common(zip);
    zip.append(name).append(content);
    const auto centralStart = static_cast<std::uint32_t>(zip.size());
    putLe(zip, 0x02014b50, 4);
    putLe(zip, 10, 2);  // made by
    common(zip);
    putLe(zip, 0, 2);  // comment
    putLe(zip, 0, 2);  // disk
    putLe(zip, 0, 2);  // internal attributes
    putLe(zip, 0, 4);  // external attributes
    putLe(zip, 0, 4);  // local header offset
    zip.append(name);
    const auto centralSize = static_cast<std::uint32_t>(zip.size()) - centralStart;
    putLe(zip, 0x06054b50, 4);
    putLe(zip, 0, 4);  // disks
    putLe(zip, 1, 2);
    putLe(zip, 1, 2);
    putLe(zip, centralSize, 4);
    putLe(zip, centralStart, 4);
    putLe(zip, 0, 2);
    return zip;
}

bool writeFile(const std::string& path, std::string_view content) {
    const karv::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return fd && ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
}

karv::Outcome<SettingsBlock> readSettings(const std::string& karven) {
    using Result = karv::Outcome<SettingsBlock>;
    const karv::UniqueFd fd(::open(karven.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Result::failure(std::string("cannot open it: ") + std::strerror(errno));
    SettingsBlock block{};
    const ssize_t got = ::pread(fd.get(), &block, sizeof block, karven::SETTINGS_OFFSET);
    if (got < 0) return Result::failure(std::string("cannot read it: ") + std::strerror(errno));
    if (static_cast<std::size_t>(got) != sizeof block || block.tag.text() != karven::DEFAULT_SETTINGS.tag.text()) {
        return Result::failure("no settings in it (no \"CONFIG\" at byte " + std::to_string(karven::SETTINGS_OFFSET) +
                               "); name the board's copy of KARVEN.EXE with --karven");
    }
    return Result::success(block);
}

// A name from the settings, as KARVEN finds it from the board folder.
std::string inBoard(const std::string& board, std::string_view name) {
    return name.starts_with('/') ? std::string(name) : board + "/" + std::string(name);
}

// The last line of a program's errors is its conclusion (KARVEN's reason).
std::string lastLine(const std::string& text) {
    const std::vector<std::string> lines = linesOf(text);
    return lines.empty() ? std::string() : lines.back();
}

std::string withOutput(std::string fix, const ChildEnd& end) {
    const std::string line = lastLine(end.errorOutput);
    return line.empty() ? fix : fix + " (" + line + ")";
}

// A tool path from the settings, started on a tiny archive as KARVEN would.
std::string toolFix(const std::string& label, const ChildEnd& end) {
    const std::string setIt = "set " + label;
    if (!end.started) return end.errorOutput + "; " + setIt;
    return withOutput("status " + std::to_string(end.status) + "; " + setIt + " to the full path of the tool", end);
}

void checkTools(Table& table, const SettingsBlock& settings, const std::string& board, const PrivateFolder& scratch) {
    const std::string archive = scratch.file("TINY.ZIP"), comment = scratch.file("COMMENT.TXT");
    if (!writeFile(archive, storedZip("TINY.TXT", CLEAN_TEXT)) || !writeFile(comment, "check\r\n")) {
        table.row("a tiny archive to try the tools on", std::string("cannot write it: ") + std::strerror(errno));
        return;
    }
    struct Tool {
        const char* label;
        std::string path;
        ChildCall call;
    };
    const std::string zip = inBoard(board, settings.zipPath.text()), unzip = inBoard(board, settings.unzipPath.text());
    const Tool tools[] = {
        {"Path to Phzip", zip, {.argv = {zip, archive, "-z"}, .folder = scratch.path(), .input = comment}},
        {"Path to PhUnZip", unzip, {.argv = {unzip, archive, "-t"}, .folder = scratch.path()}},
    };
    for (const Tool& tool : tools) {
        const ChildEnd end = runChild(tool.call);
        table.row(std::string(tool.label) + ": " + tool.path,
                  end.started && end.status == 0 ? "" : toolFix(tool.label, end));
    }
}

void checkBoardFiles(Table& table, const SettingsBlock& settings, const std::string& board) {
    struct BoardFile {
        const char* label;
        std::string_view name;
        const char* step;
        bool used;
    };
    const BoardFile files[] = {
        {"Clean zip file list name", settings.cleanListName.text(), "Clean zips", settings.cleanZips.isYes()},
        {"Comment file name", settings.commentFileName.text(), "Comment Zips", settings.commentZips.isYes()},
        {"Zip add file name", settings.adFileName.text(), "Add a ZipAdd", settings.addAdFile.isYes()},
    };
    for (const BoardFile& file : files) {
        const std::string what = std::string(file.label) + ": " + std::string(file.name);
        if (!file.used) {
            table.row(what + " (not used: " + file.step + " is NO)", "");
            continue;
        }
        const std::string path = inBoard(board, file.name);
        struct stat found {};
        const bool there =
            ::stat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode) && ::access(path.c_str(), R_OK) == 0;
        table.row(what, there ? "" : "no readable file " + path + ": put it there, or set " + file.label);
    }
}

std::string userName() {
    const passwd* user = ::getpwuid(::geteuid());
    return user != nullptr ? user->pw_name : "uid " + std::to_string(::geteuid());
}

// Every other check works in the board folder: without one, each would fail
// for that alone, and name fixes that fix nothing.
std::string boardFolderFault(const std::string& board) {
    struct stat found {};
    if (::stat(board.c_str(), &found) != 0) {
        if (errno == ENOENT) return "it does not exist: make it, or name the board's folder with --check";
        return std::string("cannot look at it: ") + std::strerror(errno);
    }
    return S_ISDIR(found.st_mode) ? "" : "it is not a folder: name the board's folder with --check";
}

void checkWritable(Table& table, const std::string& board) {
    const PrivateFolder probe(board);
    table.row("board folder " + board + " is writable", probe.path().empty()
                                                            ? "cannot make a folder in it (" + probe.error() +
                                                                  "): give " + userName() + " write access to " + board
                                                            : "");
}

// As the runs use it: made when it is not there, a note written into it.
void checkQuarantine(Table& table, const std::string& folder) {
    const std::string what = "quarantine folder " + folder + " takes uploads";
    const std::string fix = ": give " + userName() + " write access to it, or name another";
    const karv::Outcome<karv::UniqueFd> opened = openQuarantine(folder);
    if (!opened) {
        table.row(what, opened.error + fix);
        return;
    }
    const karv::Folder into{opened.value->get(), folder};
    const std::string probe = ".karven-check." + std::to_string(::getpid());
    const karv::FileMove written = karv::writeNewFile(into, probe, "check\n");
    if (written.how == karv::FileMove::How::Moved) ::unlinkat(into.fd, probe.c_str(), 0);
    table.row(what, written.how == karv::FileMove::How::Failed ? written.failure + fix : "");
}

std::optional<std::string> scannerOnPath() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (folder.starts_with('/')) {
            const std::string candidate = std::string(folder) + "/" + SCANNER;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::string_view afterPrefix(std::string_view line, std::string_view prefix) {
    return line.starts_with(prefix) ? line.substr(prefix.size()) : std::string_view();
}

// SCAN.EXE --engine loads the engine a scan would use, as every upload does:
// its time and memory are what each upload pays before a byte is scanned.
void checkScanner(Table& table) {
    const std::optional<std::string> scanner = scannerOnPath();
    table.row("SCAN.EXE on PATH", scanner ? "" : "not found: put the folder that holds SCAN.EXE (/usr/bin) on PATH");
    if (!scanner) return;
    const char* clamd = std::getenv("KARVEN_CLAMD");
    const bool byClamd = clamd != nullptr && *clamd != '\0';
    const PrivateFolder empty(temporaryParent());
    const auto start = std::chrono::steady_clock::now();
    const ChildEnd end = runChild({.argv = {*scanner, "--engine"}, .folder = empty.path(), .outputWithErrors = true});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!end.started) {
        table.row(SCANNER_ENGINE, end.errorOutput);
        return;
    }
    const std::vector<std::string> lines = linesOf(end.errorOutput);
    const std::string_view engine = lines.empty() ? std::string_view() : afterPrefix(lines.front(), "engine: ");
    if (end.status != 0 || engine.empty()) {
        const char* fix = byClamd ? "start clamd, or set KARVEN_CLAMD to its socket"
                                  : "run freshclam, start clamav-daemon or set KARVEN_SIGNATURES";
        table.row(SCANNER_ENGINE, withOutput("status " + std::to_string(end.status) + "; " + fix, end));
        return;
    }
    table.row(std::string(SCANNER_ENGINE) + ": " + std::string(engine), "");
    char cost[96];
    std::snprintf(cost, sizeof cost, "each upload: %.2f s and %ld MB to start the scanner", seconds,
                  end.peakMemoryKb / 1024);
    table.note(cost);
    if (lines.size() > 1) table.note(lines[1]);
    if (engine.starts_with("its own engine"))
        table.note(
            "every upload loads the whole database: install clamav-daemon (SCAN.EXE then uses its socket), "
            "or name a running clamd with KARVEN_CLAMD");
}

ChildEnd runKarven(const std::string& karven, const std::string& board, const PrivateFolder& uploads,
                   std::string_view name) {
    return runChild(
        {.argv = {karven, "ZIP", std::string(name), uploads.path(), uploads.file("CHECK.DIR")}, .folder = board});
}

std::string uploadFix(const ChildEnd& end) {
    if (!end.started) return end.errorOutput + "; name KARVEN.EXE with --karven";
    const std::string status = "status " + std::to_string(end.status) + "; ";
    switch (end.status) {
    case 6:
    case 7:
        return withOutput(status + "the archive steps did not pass: see the Path to Phzip and Path to PhUnZip rows",
                          end);
    case 8:
    case 9:
        return withOutput(status + "it did not pass the scan: see the SCAN.EXE rows", end);
    default:
        return withOutput(status + (end.death.empty() ? "KARVEN.EXE did not pass it" : "KARVEN.EXE was " + end.death),
                          end);
    }
}

void checkTestUploads(Table& table, const std::optional<SettingsBlock>& settings, const std::string& karven,
                      const std::string& board) {
    const PrivateFolder uploads(temporaryParent());
    std::string eicar(EICAR_BACKWARDS.rbegin(), EICAR_BACKWARDS.rend());
    if (uploads.path().empty() || !writeFile(uploads.file("CHECK.ZIP"), storedZip("CHECK.TXT", CLEAN_TEXT)) ||
        !writeFile(uploads.file("EICAR.ZIP"), storedZip("EICAR.COM", eicar))) {
        table.row("test uploads", "cannot make them in " + temporaryParent() + ": " + std::strerror(errno));
        return;
    }
    // The sysop's terminal shows the table, not KARVEN's frame.
    ::setenv("KARVEN_NO_TERMINAL", "1", 1);
    const ChildEnd clean = runKarven(karven, board, uploads, "CHECK.ZIP");
    table.row("a clean test upload gives 0", clean.started && clean.status == 0 ? "" : uploadFix(clean));

    const ChildEnd infected = runKarven(karven, board, uploads, "EICAR.ZIP");
    // 9 is also an upload that could not be scanned: only the scanner's finding counts.
    const bool found = infected.started && (infected.status == 8 || infected.status == 9) &&
                       infected.errorOutput.find("the scanner reported a finding") != std::string::npos;
    std::string fix;
    if (!found && infected.started && infected.status == 0) {
        fix = settings && !settings->testViruses.isYes()
                  ? "status 0; set Test for viruses to YES"
                  : withOutput("status 0; nothing was found: see the SCAN.EXE rows", infected);
    } else if (!found) {
        fix = uploadFix(infected);
    }
    table.row("an EICAR test upload gives a finding (8 or 9)", fix);
}

}  // namespace

int checkBoard(const std::string& board, const std::string& karven, const std::optional<std::string>& quarantine) {
    Table table;
    std::printf("Checking the board folder %s with %s\n\n", printable(board).c_str(), printable(karven).c_str());
    if (const std::string fault = boardFolderFault(board); !fault.empty()) {
        table.row("board folder " + board, fault);
        return table.end();
    }
    const karv::Outcome<SettingsBlock> settings = readSettings(karven);
    table.row("settings in " + karven, settings ? "" : settings.error);
    if (settings) {
        const PrivateFolder scratch(temporaryParent());
        checkTools(table, *settings.value, board, scratch);
        checkBoardFiles(table, *settings.value, board);
    }
    checkWritable(table, board);
    if (quarantine) checkQuarantine(table, *quarantine);
    checkScanner(table);
    checkTestUploads(table, settings.value, karven, board);
    return table.end();
}

}  // namespace host
