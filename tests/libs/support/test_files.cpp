/*
 * Checks the file readers, the name and value splitter, the path functions and the file lists of
 * the library. The reader and list tests write small files under nuvtest::root(), load them back
 * and compare the result, while splitting and joining paths is checked on strings alone. A reader
 * or FileData object is loaded several times within a test, so these tests also cover what a later
 * load does to the state left by an earlier one.
 */
#include "nuvtest.h"
#include "supporttest.h"
#include "zarovira.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace zqsrv;
using supporttest::text;

namespace {

// Reads to the end and copies each line, so the result stays usable after the reader is loaded
// again. An empty line comes back as a pointer to an empty string, not as null, so it does not end
// the loop.
std::vector<std::string> lines(TextFileReader& reader)
{
    std::vector<std::string> out;
    while (const char* line = reader.ReadLine()) {
        out.emplace_back(line);
    }
    return out;
}

} // namespace

TEST(SupportFiles, ReadersRefuseFilesAboveTheLimit)
{
    const std::string exact = nuvtest::root() + "/exact.bin";
    const std::string over = nuvtest::root() + "/over.bin";
    nuvtest::writeFile(exact, "");
    nuvtest::writeFile(over, "");
    // Growing an empty file with truncate gives it the wanted size without writing the bytes. The
    // two files sit on either side of the bound: kMaxFileDataSize loads, one byte more is refused.
    ASSERT_EQ(::truncate(exact.c_str(), static_cast<off_t>(kMaxFileDataSize)), 0);
    ASSERT_EQ(::truncate(over.c_str(), static_cast<off_t>(kMaxFileDataSize + 1)), 0);

    FileData data;
    ASSERT_TRUE(data.Load(exact.c_str()));
    EXPECT_EQ(data.Length(), kMaxFileDataSize);
    EXPECT_FALSE(data.Load(over.c_str()));
    // A refused load also drops what the load before it left, so the length is 0 again.
    EXPECT_EQ(data.Length(), 0u);

    TextFileReader reader;
    EXPECT_TRUE(reader.Load(exact.c_str()));
    EXPECT_FALSE(reader.Load(over.c_str()));
    EXPECT_FALSE(reader.Load((nuvtest::root() + "/missing").c_str()));
}

TEST(SupportFiles, FileDataKeepsTwoNulsAndAppends)
{
    const std::string a = nuvtest::root() + "/a.bin";
    const std::string b = nuvtest::root() + "/b.bin";
    // The length is passed because the literal holds a NUL; without it the string would end after
    // "ab".
    nuvtest::writeFile(a, std::string("ab\0c", 4));
    nuvtest::writeFile(b, "xyz");
    FileData data;
    ASSERT_TRUE(data.Load(a.c_str()));
    ASSERT_EQ(data.Length(), 4u);
    EXPECT_EQ(data.Bytes()[4], 0);
    EXPECT_EQ(data.Bytes()[5], 0);
    // Appending starts at the old length, over the two terminators: 4 bytes plus 3 make 7, and
    // index 7 is zero again.
    ASSERT_TRUE(data.LoadAndAppend(b.c_str()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.Bytes()), data.Length()), std::string("ab\0cxyz", 7));
    EXPECT_EQ(data.Bytes()[7], 0);
}

TEST(SupportFiles, LineEndsAndSplit)
{
    const std::string lf = nuvtest::root() + "/lf.txt";
    const std::string crlf = nuvtest::root() + "/crlf.txt";
    nuvtest::writeFile(lf, "one\ntwo\n\nlast");
    nuvtest::writeFile(crlf, "one\r\ntwo\r\n\r\nlast");
    TextFileReader reader;
    ASSERT_TRUE(reader.Load(lf.c_str()));
    const auto fromLf = lines(reader);
    ASSERT_TRUE(reader.Load(crlf.c_str()));
    EXPECT_EQ(lines(reader), fromLf);
    // The blank line is kept as an empty string, and the last line counts though no newline ends
    // it.
    EXPECT_EQ(fromLf, (std::vector<std::string>{"one", "two", "", "last"}));

    const std::string cr = nuvtest::root() + "/cr.txt";
    // A lone CR cuts the line: "head" is returned and "tail" is dropped up to the LF. The final
    // newline adds no empty line after "next".
    nuvtest::writeFile(cr, "head\rtail\nnext\n");
    ASSERT_TRUE(reader.Load(cr.c_str()));
    EXPECT_EQ(lines(reader), (std::vector<std::string>{"head", "next"}));

    char line[] = "  name with blank \t=  value  with inner blanks \t";
    char* name = nullptr;
    char* value = nullptr;
    ASSERT_TRUE(TextFileReader::Split(line, &name, &value, '='));
    EXPECT_STREQ(name, "name with blank");
    EXPECT_STREQ(value, "value  with inner blanks");
    char noSeparator[] = "just text";
    EXPECT_FALSE(TextFileReader::Split(noSeparator, &name, &value, '='));
    char blank[] = "   ";
    EXPECT_FALSE(TextFileReader::Split(blank, &name, &value, '='));
}

TEST(SupportPath, SplittingJoiningAndExtensions)
{
    const char* abcd[] = {"/a", "b", "/c", "d"};
    // A part that starts with a slash discards those before it, so "/a" and "b" vanish once "/c"
    // comes.
    EXPECT_EQ(text(Path::Combine(4, abcd)), "/c/d");
    EXPECT_EQ(text(Path::Combine("a:", "b")), "a:b");
    EXPECT_EQ(text(Path::Combine("dir/", "file")), "dir/file");
    EXPECT_EQ(text(Path::Combine("", "file")), "file");

    // The directory keeps its trailing slash, so directory plus file gives the path back. Stem and
    // extension part at the last dot of the file name: name.tar.gz gives name.tar and gz, the dot
    // in /d.e/ does not count, and .hidden has an empty stem.
    struct Row
    {
        const char* path;
        const char* directory;
        const char* file;
        const char* stem;
        const char* extension;
    } rows[] = {
        {"/x/y", "/x/", "y", "y", ""},
        {"y", "", "y", "y", ""},
        {"/x/", "/x/", "", "", ""},
        {"/d.e/name.tar.gz", "/d.e/", "name.tar.gz", "name.tar", "gz"},
        {"/home/.hidden", "/home/", ".hidden", "", "hidden"},
    };
    for (const Row& r : rows) {
        String directory;
        String file;
        Path::SplitPath(r.path, directory, file);
        EXPECT_EQ(text(directory), r.directory) << r.path;
        EXPECT_EQ(text(file), r.file) << r.path;
        EXPECT_EQ(text(Path::GetFileNameWithoutExtension(r.path)), r.stem) << r.path;
        EXPECT_EQ(text(Path::GetExtension(r.path)), r.extension) << r.path;
    }

    EXPECT_EQ(text(Path::ChangeExtension("a.txt", "log")), "a.log");
    EXPECT_EQ(text(Path::ChangeExtension("a.txt", ".log")), "a.log");
    EXPECT_EQ(text(Path::ChangeExtension("a.b/c", "log")), "a.b/c.log");
    EXPECT_EQ(text(Path::ChangeExtension("a.txt", "")), "a");
    EXPECT_TRUE(Path::HasExtension("dir/file.x"));
    EXPECT_FALSE(Path::HasExtension("dir.x/file"));
    // Doubled slashes and "." vanish, "c/.." cancels out and the trailing slash goes; in the next
    // case ".." cannot climb above the root.
    EXPECT_EQ(text(Path::Normalize("/a//b/./c/../d/")), "/a/b/d");
    EXPECT_EQ(text(Path::Normalize("/../x")), "/x");
    EXPECT_EQ(text(GetApplicationFile("tool")), "./tool");
}

TEST(SupportPath, FileListsAndTempNames)
{
    const std::string dir = nuvtest::root() + "/list";
    // The extension is in upper case on purpose: the pattern *.txt below must match it too.
    nuvtest::writeFile(dir + "/One.TXT", "1");
    nuvtest::writeFile(dir + "/two.txt", "2");
    nuvtest::writeFile(dir + "/three.log", "3");
    Buffer list = GetFileList((dir + "/*.txt").c_str());
    std::vector<std::string> names;
    for (uint64_t i = 0; i < ArrayCount<String>(list); ++i) {
        names.push_back(text(*ArrayAt<String>(list, i)));
    }
    ArrayFree<String>(list);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{dir + "/One.TXT", dir + "/two.txt"}));
    EXPECT_EQ(text(GetFirstFile((dir + "/*.log").c_str())), dir + "/three.log");
    Buffer none = GetFileList("*.txt");
    EXPECT_EQ(ArrayCount<String>(none), 0u);
    EXPECT_TRUE(GetFirstFile((dir + "/missing/*").c_str()).IsEmpty());

    const std::string temp = text(GenerateTempFileName());
    // Searching backwards from position 0 is a test for a prefix. The file already exists when its
    // name is returned, as the next check shows.
    EXPECT_EQ(temp.rfind(nuvtest::root() + "/tmp/zqx", 0), 0u) << temp;
    EXPECT_TRUE(Path::IsFile(temp.c_str()));
    EXPECT_TRUE(Path::IsDirectory(dir.c_str()));
    EXPECT_FALSE(Path::Exists((dir + "/nothing").c_str()));
}
