// The report writer opens its file as the deploy finish needs it: replaced, or logged
// and dropped when it cannot be opened; without the file flag it writes no file.
#include "creport.h"
#include "loggedtest.h"

#include <gtest/gtest.h>

namespace {

class Report : public nuvtest::LoggedTest
{
};

} // namespace

TEST_F(Report, TheFileIsReplacedOrTheFailureLoggedAndNothingElseIsWritten)
{
    struct Row
    {
        const char* name;
        const char* path;
        bool toFile;
        bool opened;
    } rows[] = {
        {"an old report", "/opt/nuv/tmp/logs/nuv_deploy_results.txt", true, true},
        {"no directory", "/opt/nuv/tmp/missing/nuv_deploy_results.txt", true, false},
        {"to the console", "/opt/nuv/tmp/logs/console.txt", false, false},
    };
    nuvtest::writeFile(nuvtest::path(rows[0].path), "the last deploy's results\n");
    for (const Row& row : rows) {
        m_syslog.clear();
        const QString path = nuvtest::rootPath(row.path);
        {
            CReport report(nullptr, path, row.toFile);
            EXPECT_EQ(report.isFileOpen(), row.opened) << row.name;
            report.generate(false);
        }
        EXPECT_EQ(logged("Failed to open " + path.toStdString() + " for writing"), row.toFile && !row.opened)
            << row.name;
        EXPECT_EQ(nuvtest::exists(nuvtest::path(row.path)), row.opened) << row.name;
        if (row.opened) {
            EXPECT_EQ(nuvtest::readFile(nuvtest::path(row.path)), "") << row.name;
        }
    }
}
