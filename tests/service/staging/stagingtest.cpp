#include "stagingtest.h"

#include "cclock.h"
#include "cglobal.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <algorithm>
#include <string>

namespace stagingtest {

namespace {

std::string scalePastBudget()
{
    // The stopwatch started at scale s on the clock's reading s * t0 (t0 real ms since the
    // clock's epoch); at scale k it reads k * t - s * t0 >= (k - s) * t0, which passes the
    // budget for k = s + budget / t0.
    const double scale = CClock::timeScale();
    const double real = std::max(static_cast<double>(CClock::monotonicMs()) / scale, 1.0);
    const double budget = static_cast<double>(CStageCommandExecutor::kStageBudgetMs) + 600000.0;
    return std::to_string(scale + budget / real);
}

} // namespace

StageClockPastBudget::StageClockPastBudget() : m_scale("NUV_TIME_SCALE", scalePastBudget().c_str()) {}

void StagingTest::SetUp()
{
    FacadeTest::SetUp();
    control(R"({"cmd":"virtual-media-add","id":"CD1","mediaTypes":["CD","DVD"]})");
}

void StagingTest::TearDown()
{
    // Nothing of the program's own mount may outlive the case's root.
    const QString own = CGlobal::virtualMediaMountPoint();
    if (isMounted(s(own))) {
        CGlobal::runProgramStatus(QStringLiteral("fusermount"), {QStringLiteral("-u"), own}, false);
    }
    FacadeTest::TearDown();
}

std::string StagingTest::makeImage(const std::string& name, const std::map<std::string, std::string>& files)
{
    const std::string source = nuvtest::root() + "/images/" + name + ".d";
    nuvtest::makeDirs(source);
    for (const auto& file : files) {
        nuvtest::writeFile(source + "/" + file.first, file.second);
    }
    const QStringList arguments = {
        QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"),         QStringLiteral("-R"),
        QStringLiteral("-J"),  QStringLiteral("-o"),      q(sim().stateDir() + "/" + name), q(source)};
    EXPECT_EQ(CGlobal::runProgramStatus(QStringLiteral("xorriso"), arguments, false), 0) << name;
    return "http://127.0.0.1:8080/baselines/" + name;
}

void StagingTest::present(const std::string& members)
{
    control(R"({"cmd":"virtual-media-present")" + std::string(members.empty() ? "" : ",") + members + "}");
}

bool StagingTest::dvdInserted()
{
    return page(kDvd)["Inserted"].asBool();
}

bool StagingTest::canMount()
{
    return ::access("/dev/fuse", R_OK | W_OK) == 0;
}

bool StagingTest::isMounted(const std::string& dir)
{
    return nuvtest::isMountPoint(dir);
}

} // namespace stagingtest
