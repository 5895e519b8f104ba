// The line source of the configuration files on real files of the case's root: lines
// across the reader's reads, line breaks of both kinds, and the two bounds.
#include "cboundedlinereader.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The longest line the reader is told to accept, 65536 bytes, not counting its line break.
const int kLine = 64 * 1024;
const int kRead = 64 * 1024; // what one read of the reader takes

struct Outcome
{
    std::vector<std::string> lines;
    bool failed = false;
    std::string why;
};

// Writes the content to a file and reads it until the end or the first failure. Lines delivered
// before a failure are kept, so a case can check how far the reading came. The default file bound
// of 16 MiB is far above the contents used here, so only a case that passes its own bound meets
// it.
Outcome readAll(const std::string& content, qint64 maxFileBytes = 16 * 1024 * 1024)
{
    const std::string path = nuvtest::root() + "/lines.dat";
    nuvtest::writeFile(path, content);
    CBoundedLineReader reader(QString::fromStdString(path), maxFileBytes, kLine);
    Outcome outcome;
    QByteArray line;
    QString why;
    for (;;) {
        const CBoundedLineReader::Next next = reader.next(line, why);
        if (next == CBoundedLineReader::Next::End) {
            return outcome;
        }
        if (next == CBoundedLineReader::Next::Failed) {
            outcome.failed = true;
            outcome.why = why.toStdString();
            return outcome;
        }
        outcome.lines.push_back(line.toStdString());
    }
}

} // namespace

TEST(BoundedLineReader, LinesComeWholeWhereverTheReadsEnd)
{
    const std::string longest(kLine, 'a');
    std::string many;
    std::vector<std::string> manyLines;
    // Adds numbered lines until the text reaches 3 * 65536 = 196608 bytes, so that it cannot fit
    // in one read and some lines lie across the border between two.
    for (int i = 0; many.size() < 3u * kRead; ++i) {
        manyLines.push_back("line " + std::to_string(i));
        many += manyLines.back() + "\n";
    }
    // In the fourth row 65535 letters put the carriage return at byte 65536, the last of the first
    // read, and the line feed at the start of the second.
    const struct
    {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } rows[] = {
        {"nothing", "", {}},
        {"both line breaks and none at the end", "a\r\nb\n\nc", {"a", "b", "", "c"}},
        {"the longest line with its carriage return", longest + "\r\nb", {longest, "b"}},
        {"a carriage return ending one read, its line feed the next",
         std::string(kRead - 1, 'x') + "\r\ny",
         {std::string(kRead - 1, 'x'), "y"}},
        {"lines over several reads", many, manyLines},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = readAll(row.content);
        EXPECT_FALSE(outcome.failed) << outcome.why;
        EXPECT_EQ(outcome.lines, row.lines);
    }
}

TEST(BoundedLineReader, ALongerLineOrALargerFileEndsTheReading)
{
    const struct
    {
        const char* name;
        std::string content;
        qint64 maxFileBytes;
        size_t linesBefore;
        const char* why;
    } rows[] = {
        {"a line one byte over", "a\n" + std::string(kLine + 1, 'b') + "\nc\n", 16 * 1024 * 1024, 1,
         "line 2 is longer than 65536 bytes"},
        {"a line over without a line break", std::string(kLine + 1, 'b'), 16 * 1024 * 1024, 0,
         "line 1 is longer than 65536 bytes"},
        {"a file over its bound", std::string(200, '\n'), 100, 0, "it holds more than 100 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = readAll(row.content, row.maxFileBytes);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.why, row.why);
        EXPECT_EQ(outcome.lines.size(), row.linesBefore);
    }
}
