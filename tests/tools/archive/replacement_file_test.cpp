// The new content of a file put in its place, on a real folder: only the
// very file that was read is replaced, whatever came under its name
// meanwhile stays, a failure or a discard leaves the old file and no
// temporary one, and copies with bytes written over them come out whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "regular_file.h"
#include "replacement_file.h"

namespace archive {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

class ReplacementFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> made{0};
        folder_ = fs::temp_directory_path() /
                  ("karv-replacement-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   std::to_string(made++) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        dir_ = karv::openFolder(folder_.string());
        ASSERT_TRUE(dir_);
    }
    void TearDown() override {
        dir_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    karv::RegularFile readFile(const std::string& name, const std::string& content) {
        writeFile(folder_ / name, content);
        return karv::openRegularFile(dir_.get(), name);
    }

    fs::path folder_;
    karv::UniqueFd dir_;
};

TEST_F(ReplacementFileTest, TheReadFileIsReplacedAndNothingStaysBeside) {
    karv::RegularFile read = readFile("A.ZIP", "old content");
    ASSERT_TRUE(read) << read.why;
    ReplacementFile file;
    ASSERT_TRUE(file.open(dir_.get(), "A.ZIP", 0644, Durability::Synced, read.fd.get()).ok());
    ASSERT_TRUE(file.write("new", 3).ok());
    const Status committed = file.commit();
    ASSERT_TRUE(committed.ok()) << committed.error;
    EXPECT_EQ(contentOf(folder_ / "A.ZIP"), "new");
    // Without POSIX delete semantics (wine) Windows keeps the old file's
    // hidden name until its last handle, the caller's, is closed.
    read.fd.reset();
    EXPECT_EQ(names(), std::vector<std::string>{"A.ZIP"});
}

// Another file under the name since it was read: it is not replaced, and the
// read one, moved elsewhere, is untouched too.
TEST_F(ReplacementFileTest, AFilePutUnderTheNameMeanwhileStays) {
    karv::RegularFile read = readFile("A.ZIP", "old content");
    ASSERT_TRUE(read) << read.why;
    ReplacementFile file;
    ASSERT_TRUE(file.open(dir_.get(), "A.ZIP", 0644, Durability::Synced, read.fd.get()).ok());
    ASSERT_TRUE(file.write("new", 3).ok());
    fs::rename(folder_ / "A.ZIP", folder_ / "MOVED.ZIP");
    writeFile(folder_ / "A.ZIP", "put there meanwhile");
    const Status committed = file.commit();
    EXPECT_EQ(committed.error, "the archive was replaced while it was rewritten");
    file.discard();
    EXPECT_EQ(contentOf(folder_ / "A.ZIP"), "put there meanwhile");
    EXPECT_EQ(contentOf(folder_ / "MOVED.ZIP"), "old content");
    EXPECT_EQ(names(), (std::vector<std::string>{"A.ZIP", "MOVED.ZIP"}));
}

TEST_F(ReplacementFileTest, ADiscardLeavesTheOldFileAndNoTemporary) {
    karv::RegularFile read = readFile("A.ZIP", "old content");
    ASSERT_TRUE(read) << read.why;
    {
        ReplacementFile file;
        ASSERT_TRUE(file.open(dir_.get(), "A.ZIP", 0644, Durability::Synced, read.fd.get()).ok());
        ASSERT_TRUE(file.write("half", 4).ok());
        ASSERT_TRUE(file.flush().ok());
    }
    EXPECT_EQ(contentOf(folder_ / "A.ZIP"), "old content");
    EXPECT_EQ(names(), std::vector<std::string>{"A.ZIP"});
}

// An extracted member replaces a file of its name; a folder in the way is
// left, with no temporary beside it.
TEST_F(ReplacementFileTest, ANewFileReplacesAFileButNoFolder) {
    writeFile(folder_ / "B.TXT", "there before, and longer");
    fs::create_directory(folder_ / "C.TXT");
    for (const std::string name : {"B.TXT", "C.TXT", "D.TXT"}) {
        ReplacementFile file;
        ASSERT_TRUE(file.open(dir_.get(), name, 0644, Durability::Cached).ok());
        ASSERT_TRUE(file.write(name.data(), name.size()).ok());
        const Status committed = file.commit();
        EXPECT_EQ(committed.ok(), name != "C.TXT") << name << ": " << committed.error;
    }
    EXPECT_EQ(contentOf(folder_ / "B.TXT"), "B.TXT");
    EXPECT_TRUE(fs::is_directory(folder_ / "C.TXT"));
    EXPECT_EQ(contentOf(folder_ / "D.TXT"), "D.TXT");
    EXPECT_EQ(names(), (std::vector<std::string>{"B.TXT", "C.TXT", "D.TXT"}));
}

// Copies that continue each other with a few bytes written between them,
// and a seek back to write over what was copied, as libzip's rewrite does.
TEST_F(ReplacementFileTest, CopiesAndTheBytesWrittenOverThemComeOutWhole) {
    std::string old;
    for (int i = 0; i < 300000; ++i) old += static_cast<char>('a' + i % 23);
    karv::RegularFile read = readFile("A.ZIP", old);
    ASSERT_TRUE(read) << read.why;
    ReplacementFile file;
    ASSERT_TRUE(file.open(dir_.get(), "A.ZIP", 0644, Durability::Synced, read.fd.get()).ok());
    ASSERT_TRUE(file.copyFrom(read.fd.get(), 0, 1000).ok());
    ASSERT_TRUE(file.write("XY", 2).ok());
    ASSERT_EQ(file.copyContinuesFrom(read.fd.get()), 1002u);
    ASSERT_TRUE(file.copyFrom(read.fd.get(), 1002, 200000).ok());
    ASSERT_TRUE(file.write("tail", 4).ok());
    ASSERT_TRUE(file.seek(5).ok());
    ASSERT_TRUE(file.write("HEAD", 4).ok());
    const Status committed = file.commit();
    ASSERT_TRUE(committed.ok()) << committed.error;
    std::string expected = old.substr(0, 201002) + "tail";
    expected.replace(1000, 2, "XY");
    expected.replace(5, 4, "HEAD");
    EXPECT_EQ(contentOf(folder_ / "A.ZIP"), expected);
    read.fd.reset();
    EXPECT_EQ(names(), std::vector<std::string>{"A.ZIP"});
}

}  // namespace
}  // namespace archive
