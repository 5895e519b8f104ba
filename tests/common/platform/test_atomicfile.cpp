#include "catomicfile.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int modeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Names in the directory, so that a left-over temporary file shows.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

TEST(AtomicFile, ReplacesTheWholeFileWithItsModeWhateverTheUmask)
{
    const std::string dir = nuvtest::root() + "/state";
    nuvtest::makeDirs(dir);
    const std::string file = dir + "/doc.json";
    nuvtest::writeFile(file, "a much longer old content", 0666);
    struct Row
    {
        mode_t umask;
        mode_t mode;
    } rows[] = {{077, 0644}, {022, 0600}, {0, 0640}};
    for (const Row& row : rows) {
        ScopedUmask mask(row.umask);
        std::string error;
        ASSERT_TRUE(CAtomicFile::write(file, std::string("new"), row.mode, error)) << error;
        EXPECT_TRUE(error.empty());
        EXPECT_EQ(nuvtest::readFile(file), "new");
        EXPECT_EQ(modeOf(file), static_cast<int>(row.mode));
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"doc.json"});
    EXPECT_EQ(CAtomicFile::existingModeOr(file, 0111), 0640u);
    EXPECT_EQ(CAtomicFile::existingModeOr(dir + "/none", 0644), 0644u);
}

TEST(AtomicFile, ALinkAtTheTargetIsReplacedNeverFollowed)
{
    const std::string dir = nuvtest::root() + "/staging";
    nuvtest::makeDirs(dir);
    const std::string victim = nuvtest::root() + "/victim";
    nuvtest::writeFile(victim, "precious", 0644);
    const std::string file = dir + "/out.log";
    ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
    EXPECT_EQ(CAtomicFile::existingModeOr(file, 0600), 0600u);

    std::string error;
    ASSERT_TRUE(CAtomicFile::write(file, std::string("written"), 0644, error)) << error;
    EXPECT_EQ(nuvtest::readFile(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(nuvtest::readFile(file), "written");
}

TEST(AtomicFile, AWriteThatCannotBeAtomicFailsAndLeavesNothing)
{
    const std::string dir = nuvtest::root() + "/state";
    nuvtest::makeDirs(dir + "/taken");
    struct Row
    {
        std::string path;
        const char* reason;
    } rows[] = {
        {nuvtest::root() + "/missing/doc.json", "cannot create a temporary file beside"},
        {dir + "/taken", "cannot rename the temporary file over"}, // a directory stands there
        {dir + "/", "cannot write a file named"},
        {"", "cannot write a file named"},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(CAtomicFile::write(row.path, std::string("data"), 0600, error)) << row.path;
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/taken"));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"taken"});
    EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/missing"));
}
