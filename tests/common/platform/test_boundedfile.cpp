// The bounded read of outside files, and its copy, on real files: only a regular file,
// never through a link, never blocking, never more than the bound.
#include "cboundedfile.h"
#include "filesoftest.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using filesoftest::entries;
using filesoftest::modeOf;
using Outcome = CBoundedFile::Outcome;

constexpr size_t kMost = 1000;

// The kinds of entry a hostile directory holds under a name that should be a small file.
std::string layOut()
{
    const std::string dir = nuvtest::root() + "/outside";
    nuvtest::writeFile(dir + "/small", "<a/>", 0640);
    nuvtest::writeFile(dir + "/at-the-bound", std::string(kMost, 'x'));
    nuvtest::writeFile(dir + "/one-more", std::string(kMost + 1, 'x'));
    nuvtest::writeFile(dir + "/secret", "key bytes", 0600);
    EXPECT_EQ(::symlink((dir + "/secret").c_str(), (dir + "/link").c_str()), 0);
    EXPECT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    nuvtest::makeDirs(dir + "/directory");
    // A hole of a gigabyte: nothing of it is read.
    const int fd = ::open((dir + "/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, 1LL << 30), 0);
    ::close(fd);
    return dir;
}

} // namespace

TEST(BoundedFile, ReadsOnlyARegularFileWithinTheBound)
{
    const std::string dir = layOut();
    const struct Row
    {
        const char* name;
        Outcome outcome;
        const char* why;
    } rows[] = {
        {"small", Outcome::Done, ""},
        {"at-the-bound", Outcome::Done, ""},
        {"one-more", Outcome::Refused, "it is larger than 1000 bytes"},
        {"sparse", Outcome::Refused, "it is larger than 1000 bytes"},
        {"link", Outcome::Refused, "it is a link"},
        {"fifo", Outcome::Refused, "it is a FIFO"},
        {"directory", Outcome::Refused, "it is a directory"},
        {"missing", Outcome::Missing, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string bytes = "before";
        std::string why;
        unsigned mode = 0;
        EXPECT_EQ(CBoundedFile::read(dir + "/" + row.name, kMost, bytes, why, &mode), row.outcome);
        EXPECT_EQ(why, row.why);
        if (row.outcome == Outcome::Done) {
            EXPECT_EQ(bytes, nuvtest::readFile(dir + "/" + row.name));
            EXPECT_EQ(mode & 0777, static_cast<unsigned>(modeOf(dir + "/" + row.name)));
        } else {
            EXPECT_EQ(bytes, "before") << "untouched";
        }
    }
}

// The copy takes what the read takes, with the source's permission bits, and leaves
// nothing behind otherwise: no target, no temporary file, no byte of a refused source.
TEST(BoundedFile, CopiesWhatItReadsAndNothingElse)
{
    const std::string dir = layOut();
    const std::string to = nuvtest::root() + "/copies";
    nuvtest::makeDirs(to);
    nuvtest::writeFile(to + "/taken", "old");
    const struct Row
    {
        const char* source;
        const char* target;
        Outcome outcome;
    } rows[] = {
        {"small", "small", Outcome::Done},          {"small", "taken", Outcome::Failed},
        {"one-more", "one-more", Outcome::Refused}, {"sparse", "sparse", Outcome::Refused},
        {"link", "link", Outcome::Refused},         {"fifo", "fifo", Outcome::Refused},
        {"missing", "missing", Outcome::Missing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        const std::vector<std::string> before = entries(to);
        std::string why;
        EXPECT_EQ(CBoundedFile::copy(dir + "/" + row.source, to + "/" + row.target, kMost, why), row.outcome);
        if (row.outcome == Outcome::Done) {
            EXPECT_EQ(nuvtest::readFile(to + "/small"), "<a/>");
            EXPECT_EQ(modeOf(to + "/small"), 0640);
            continue;
        }
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(entries(to), before);
    }
    EXPECT_EQ(nuvtest::readFile(to + "/taken"), "old") << "never written over";
}
