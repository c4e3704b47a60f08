// The archive tools' pure parts: wildcards, flat names, the end record and
// the command lines; and the fuzz entry point on hostile bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "dos_wildcard.h"
#include "end_record.h"
#ifndef _WIN32
#include "fuzz_entry.h"
#endif
#include "member_name.h"

namespace archive {
namespace {

struct WildcardCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(DosWildcard, Table) {
    const WildcardCase cases[] = {
        {"*.EXE", "setup.exe", true},
        {"*.exe", "SETUP.EXE", true},
        {"*.exe", "setup.exe.txt", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", ".txt", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*", "", true},
        {"*.*", "README", true},
        {"*.*", "sub/README", true},
        {"README.*", "readme", true},
        {"README.*", "readme.1st", true},
        {"README.*", "readmex", false},
        {"*.*", "a.b", true},
        {"", "", false},
        {"", "a", false},
        {"file_id.diz", "sub/FILE_ID.DIZ", false},
        {"*file_id.diz", "sub/FILE_ID.DIZ", true},
        {"x", "X", true},
        {"\xe9", "\xc9", false},
        {"**a", "bba", true},
        {"*a*", "bbb", false},
        {"a?c", "a/c", true},
    };
    for (const WildcardCase& c : cases)
        EXPECT_EQ(karv::matchesDosWildcard(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

TEST(FlatMemberName, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain.txt", "plain.txt"},
        {"dir/sub/x.txt", "x.txt"},
        {"../../etc/passwd", "passwd"},
        {"/abs/olute", "olute"},
        {"C:\\win\\x.exe", "x.exe"},
        {"c:x.txt", "x.txt"},
        {"back\\slash", "slash"},
        {"folder/", ""},
        {"..", ""},
        {"a/..", ""},
        {".", ""},
        {"C:", ""},
        {"1:odd", "1:odd"},
        {".hidden", ".hidden"},
        {"a:\\..", ""},
    };
    for (const auto& [name, flat] : cases) EXPECT_EQ(flatMemberName(name), flat) << name;
    EXPECT_TRUE(namesFolder("dir/"));
    EXPECT_TRUE(namesFolder("dir\\"));
    EXPECT_FALSE(namesFolder("dir"));
}

// What Windows would not keep as a file of that name, which its extractor
// lands under MEMBER: devices with any extension or case, streams, trailing
// dots and spaces, characters Windows keeps out of names.
TEST(WindowsRefusesName, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"README.TXT", false},   {"CON", true},           {"con", true},          {"Con.txt", true},
        {"CON .txt", true},      {"CONSOLE", false},      {"XCON", false},        {"NUL", true},
        {"nul.tar.gz", true},    {"PRN", true},           {"AUX.c", true},        {"COM1", true},
        {"com9.log", true},      {"COM0", false},         {"COM10", false},       {"LPT1", true},
        {"lpt9.x", true},        {"LPT", false},          {"CONIN$", true},       {"conout$.x", true},
        {"TRAIL.", true},        {"SPACE ", true},        {"a.b.", true},         {"x.txt:evil", true},
        {"a<b", true},           {"a>b", true},           {"a\"b", true},         {"a|b", true},
        {"a?b", true},           {"a*b", true},           {"a\\b", true},         {"a/b", true},
        {"tab\tname", true},     {"\x1b[2J", true},       {".hidden", false},     {" lead", false},
        {"COM\xb9", true},       {"lpt\xb3.txt", true},   {"COM\xc2\xb2", true},  {"COM\xb4", false},
        {"COM\xc2\xb9x", false}, {"\x8e\x99.TXT", false}, {"caf\xc3\xa9", false}, {"", true},
    };
    for (const auto& [name, refused] : cases) EXPECT_EQ(windowsRefusesName(name), refused) << name;
}

TEST(EndRecord, EmptyArchiveHoldsTheCommentByteForByte) {
    const std::string comment{"\x1b\x1a\xff\0x", 5};
    const std::string empty = emptyArchive(comment);
    ASSERT_EQ(empty.size(), END_SIZE + comment.size());
    EXPECT_EQ(empty.substr(0, 4), "PK\x05\x06");
    EXPECT_EQ(empty.substr(4, 16), std::string(16, '\0'));
    EXPECT_EQ(findEndRecord(empty, comment.size()), 0u);
    EXPECT_EQ(findEndRecord(empty, comment.size() - 1), std::nullopt);
    EXPECT_EQ(findEndRecord(empty + "x", comment.size()), std::nullopt);
    EXPECT_EQ(findEndRecord(empty.substr(1), comment.size()), std::nullopt);
    // NUL padding behind, as bsdtar leaves it; a comment ending in NUL
    // bytes is found with the least padding.
    EXPECT_EQ(findEndRecord("xy" + empty + std::string(10240 - 27, '\0'), comment.size()), 2u);
    EXPECT_EQ(findEndRecord(empty + std::string(MAX_END_PADDING + 1, '\0'), comment.size()), std::nullopt);
    const std::string nulComment = emptyArchive(std::string(3, '\0'));
    EXPECT_EQ(findEndRecord(nulComment + std::string(5, '\0'), 3), 0u);
    EXPECT_EQ(endRecordCommentPart(std::string(0x1234, 'c')).substr(0, 2), "\x34\x12");
}

Result<ArchiverCall> archiver(std::vector<const char*> arguments) { return parseArchiverCall(arguments); }
Result<ExtractorCall> extractor(std::vector<const char*> arguments) { return parseExtractorCall(arguments); }

TEST(CommandLine, Archiver) {
    using Action = ArchiverCall::Action;
    auto del = archiver({"-x.zip", "-d", ""});
    ASSERT_TRUE(del);
    EXPECT_EQ(del.value->action, Action::DeleteMembers);
    EXPECT_EQ(del.value->archive, "-x.zip");
    EXPECT_EQ(del.value->operand, "");
    EXPECT_EQ(archiver({"a.zip", "-z"}).value->action, Action::SetComment);
    auto add = archiver({"a.zip", "-o"});
    ASSERT_TRUE(add);
    EXPECT_EQ(add.value->action, Action::AddFile);
    EXPECT_EQ(add.value->operand, "-o");
    for (const auto& bad : std::vector<std::vector<const char*>>{
             {}, {"a.zip"}, {"a.zip", "-d"}, {"a.zip", ""}, {"a.zip", "-z", "x"}, {"a", "b", "c"}})
        EXPECT_FALSE(archiver(bad));
}

TEST(CommandLine, Extractor) {
    auto test = extractor({"-t", "-t"});
    ASSERT_TRUE(test);
    EXPECT_EQ(test.value->action, ExtractorCall::Action::Test);
    EXPECT_EQ(test.value->archive, "-t");
    EXPECT_EQ(test.value->limits.maxTotalSize, uint64_t{1} << 30);
    EXPECT_EQ(test.value->limits.maxMembers, 65535u);
    auto extract = extractor({"a.zip", "-o", "dir x", "--max-size=10", "--max-members=3", "--threads=1"});
    ASSERT_TRUE(extract);
    EXPECT_EQ(extract.value->folder, "dir x");
    EXPECT_EQ(extract.value->limits.maxTotalSize, 10u);
    EXPECT_EQ(extract.value->limits.maxMembers, 3u);
    EXPECT_EQ(extract.value->limits.threads, 1u);
    for (const auto& bad :
         std::vector<std::vector<const char*>>{{},
                                               {"a.zip"},
                                               {"a.zip", "-o"},
                                               {"a.zip", "-x"},
                                               {"a.zip", "-t", "--max-size="},
                                               {"a.zip", "-t", "--max-size=-1"},
                                               {"a.zip", "-t", "--max-size=1k"},
                                               {"a.zip", "-t", "--threads=0"},
                                               {"a.zip", "-t", "extra"},
                                               {"a.zip", "-t", "--max-members=99999999999999999999999"}})
        EXPECT_FALSE(extractor(bad));
}

#ifndef _WIN32
// The fuzz entry point survives what a fuzzer starts from (the fuzz targets are Linux's).
TEST(FuzzEntry, HostileBytes) {
    const std::string end = emptyArchive("");
    const std::string lyingEnd =
        std::string("PK\x05\x06\0\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\0\0", 22);
    const std::string inputs[] = {"",
                                  "PK",
                                  end,
                                  end.substr(0, 21),
                                  lyingEnd,
                                  std::string(100, '\0') + end,
                                  "PK\x03\x04" + std::string(26, '\xff') + end};
    for (const std::string& input : inputs)
        EXPECT_EQ(readArchiveBytes(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
}
#endif

}  // namespace
}  // namespace archive
