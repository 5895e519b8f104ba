#include "chintentjson.h"
#include "cjsondocumentfile.h"
#include "clogger.h"
#include "hintenttest.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

class HIntentDocument : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_vital = nuvtest::path("/opt/nuv/vital");
        nuvtest::makeDirs(m_vital, 0700);
        m_logPath = QString::fromStdString(nuvtest::path("/opt/nuv/tmp/hintent.log"));
        m_logger.reset(new CLogger(q("nuv"), false, 3));
        m_logger->createPrivate();
        ASSERT_TRUE(m_logger->addLogFile(m_logPath, q("NUV Log")));
        gLogFilePath = m_logPath;
        gLogger = m_logger.get();
    }
    void TearDown() override
    {
        gLogger = nullptr;
        gLogFilePath.clear();
        m_logger.reset();
    }

    std::string file(const char* name) const { return m_vital + "/" + name; }
    std::string log() const { return nuvtest::readFile(m_logPath.toStdString()); }
    std::set<std::string> vitalEntries() const
    {
        std::set<std::string> names;
        if (DIR* dir = ::opendir(m_vital.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.insert(name);
                }
            }
            ::closedir(dir);
        }
        return names;
    }
    static int mode(const std::string& path)
    {
        struct stat st
        {
        };
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    static HSharedPtr named(const char* member, const QString& value)
    {
        HSharedPtr o(new CHIntent);
        o->setString(q(member), value);
        return o;
    }

    std::string m_vital;
    QString m_logPath;
    std::unique_ptr<CLogger> m_logger;
};

} // namespace

TEST_F(HIntentDocument, WritesTheDocumentFileAndReadsEveryTypeBack)
{
    const HSharedPtr source = everyType();
    bool ok = false;
    CJsonDocumentFile::writeJsonFile(source, q("CNUVSettingsData"), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(CJsonDocumentFile::documentPath(q("CNUVSettingsData")).toStdString(), file("CNUVSettingsData.json"));
    // Plain UTF-8 JSON: no byte-order mark, no trailing line break.
    EXPECT_EQ(nuvtest::readFile(file("CNUVSettingsData.json")), CHIntentJson::toJson(source).toUtf8().toStdString());
    EXPECT_NE(log().find("Writing to Metadata in File:"), std::string::npos);

    const HSharedPtr back = CJsonDocumentFile::readJsonFile(q("CNUVSettingsData"), ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s(back->className()), "anonymous");
    expectEveryTypeReadBack(back);

    // An integral double and empty lists change type on the way, as in the JSON text.
    HSharedPtr shapes(new CHIntent);
    shapes->setDouble(q("whole"), 600);
    shapes->setIntList(q("ints"), IntList());
    CJsonDocumentFile::writeJsonFile(shapes, q("Shapes"), ok);
    const HSharedPtr read = CJsonDocumentFile::readJsonFile(q("Shapes"), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(read->memberType(q("whole")), QMetaType::LongLong);
    EXPECT_EQ(read->memberType(q("ints")), QMetaType::QStringList);
}

TEST_F(HIntentDocument, UnreadableDocumentsGiveNothingAndCorruptOnesAreCopiedAside)
{
    struct Row
    {
        const char* content; // nullptr: no file
        bool corrupt;
    } rows[] = {
        {nullptr, false},
        {"", false},
        {"[1,2]", true},
        {"{\"a\":1,\"b\":", true},
        {"  \n", true},
        {"\"text\"", true},
        // JSON, but not a document the store can hold whole.
        {"{\"a\":1,\"m\":[[1]]}", true},
    };
    for (const Row& row : rows) {
        const std::string path = file("CNUVData.json");
        ::unlink(path.c_str());
        ::unlink((path + ".corrupt").c_str());
        if (row.content != nullptr) {
            nuvtest::writeFile(path, row.content, 0600);
        }
        const char* label = row.content != nullptr ? row.content : "(no file)";
        const std::string logBefore = log();
        bool ok = true;
        EXPECT_TRUE(CJsonDocumentFile::readJsonFile(q("CNUVData"), ok).isNull()) << label;
        EXPECT_FALSE(ok) << label;
        const std::string logged = log().substr(logBefore.size());
        EXPECT_EQ(nuvtest::exists(path + ".corrupt"), row.corrupt) << label;
        EXPECT_EQ(logged.find("[ERROR]") != std::string::npos, row.corrupt) << label;
        if (row.corrupt) {
            EXPECT_EQ(nuvtest::readFile(path + ".corrupt"), row.content);
            EXPECT_EQ(mode(path + ".corrupt"), 0600);
            EXPECT_NE(logged.find("Corrupt metadata file"), std::string::npos);
        }
    }

    // The copy survives the default document that a caller writes next.
    ::unlink(file("CNUVData.json.corrupt").c_str());
    nuvtest::writeFile(file("CNUVData.json"), "{\"Mode\":", 0600);
    bool ok = false;
    CJsonDocumentFile::readJsonFile(q("CNUVData"), ok);
    CJsonDocumentFile::writeJsonFile(named("Mode", q("autostage")), q("CNUVData"), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(nuvtest::readFile(file("CNUVData.json.corrupt")), "{\"Mode\":");

    // A second damaged version gets a copy of its own; the same bytes read again add none.
    for (const char* content : {"{\"Mode\":", "{\"Mode\":1,", "{\"Mode\":1,"}) {
        nuvtest::writeFile(file("CNUVData.json"), content, 0600);
        EXPECT_TRUE(CJsonDocumentFile::readJsonFile(q("CNUVData"), ok).isNull());
    }
    EXPECT_EQ(nuvtest::readFile(file("CNUVData.json.corrupt")), "{\"Mode\":");
    EXPECT_EQ(nuvtest::readFile(file("CNUVData.json.corrupt.1")), "{\"Mode\":1,");
    EXPECT_FALSE(nuvtest::exists(file("CNUVData.json.corrupt.2")));
    EXPECT_EQ(mode(file("CNUVData.json.corrupt.1")), 0600);
    EXPECT_NE(log().find("is kept aside as"), std::string::npos); // the long entry is cut into lines
    // Which copy holds the bytes there now; none for bytes never read, or for no file.
    EXPECT_EQ(CJsonDocumentFile::keptCopyOf(q("CNUVData")).toStdString(), file("CNUVData.json.corrupt.1"));
    nuvtest::writeFile(file("CNUVData.json"), "{\"Mode\":2,", 0600);
    EXPECT_TRUE(CJsonDocumentFile::keptCopyOf(q("CNUVData")).isEmpty());
    EXPECT_TRUE(CJsonDocumentFile::keptCopyOf(q("Nothing")).isEmpty());

    nuvtest::writeFile(file("Empty.json"), "{}", 0600);
    const HSharedPtr empty = CJsonDocumentFile::readJsonFile(q("Empty"), ok);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s(empty->className()), "anonymous");
    EXPECT_TRUE(empty->memberNames().isEmpty());
}

TEST_F(HIntentDocument, AMemberNoObjectCanHoldIsLeftOutWithOneLogLine)
{
    HSharedPtr object;
    ASSERT_NO_THROW(object = CHIntentJson::parseJson(q(R"({"keep":"x","grid":[[1,2],[3]],"also":[[]]})")));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->memberNames(), QStringList{q("keep")});
    const std::string text = log();
    EXPECT_NE(text.find("JSON member grid holds an array of arrays"), std::string::npos) << text;
    EXPECT_NE(text.find("JSON member also holds an array of arrays"), std::string::npos) << text;
}

TEST_F(HIntentDocument, WritesReplaceTheFileAtomicallyWithOwnerOnlyAccess)
{
    const mode_t oldMask = ::umask(0);
    bool ok = false;
    CJsonDocumentFile::writeJsonFile(named("v", q("one")), q("Doc"), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(mode(file("Doc.json")), 0600);

    // A second name for the old file keeps the old content: the new one was renamed in.
    ASSERT_EQ(::link(file("Doc.json").c_str(), file("old-link").c_str()), 0);
    ::chmod(file("Doc.json").c_str(), 0644);
    CJsonDocumentFile::writeJsonFile(named("v", q("two")), q("Doc"), ok);
    ::umask(oldMask);
    ASSERT_TRUE(ok);
    EXPECT_EQ(nuvtest::readFile(file("Doc.json")), "{\"v\":\"two\"}");
    EXPECT_EQ(nuvtest::readFile(file("old-link")), "{\"v\":\"one\"}");
    EXPECT_EQ(mode(file("Doc.json")), 0600);
    EXPECT_EQ(vitalEntries(), (std::set<std::string>{"Doc.json", "old-link"}));
}

TEST_F(HIntentDocument, AnUnchangedDocumentIsLeftAsItIsAndAChangedOneWritten)
{
    bool ok = false;
    CJsonDocumentFile::writeJsonFile(named("v", q("one")), q("Doc"), ok);
    ASSERT_TRUE(ok);
    const time_t hourAgo = ::time(nullptr) - 3600;
    const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file("Doc.json").c_str(), times, 0), 0);
    const auto stamp = [this] {
        struct stat st
        {
        };
        ::stat(file("Doc.json").c_str(), &st);
        return std::make_pair(st.st_ino, st.st_mtime);
    };
    const auto written = stamp();

    CJsonDocumentFile::writeJsonFile(named("v", q("one")), q("Doc"), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(stamp(), written);
    CJsonDocumentFile::writeJsonFile(named("v", q("two")), q("Doc"), ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(nuvtest::readFile(file("Doc.json")), "{\"v\":\"two\"}");
    EXPECT_NE(stamp().first, written.first);
    EXPECT_NE(stamp().second, hourAgo);
    EXPECT_EQ(vitalEntries(), std::set<std::string>{"Doc.json"});
}

TEST_F(HIntentDocument, FailedWritesAreReportedAndLeaveTheOldFile)
{
    bool ok = true;
    CJsonDocumentFile::writeJsonFile(HSharedPtr(), q("Doc"), ok);
    EXPECT_FALSE(ok);

    // The document's name is taken by a directory: the rename fails.
    nuvtest::makeDirs(file("Taken.json"));
    ok = true;
    CJsonDocumentFile::writeJsonFile(named("v", q("x")), q("Taken"), ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(log().find("Failed to write metadata file"), std::string::npos);
    EXPECT_EQ(vitalEntries(), std::set<std::string>{"Taken.json"});

    // The disk refuses the bytes after the file was opened.
    CJsonDocumentFile::writeJsonFile(named("v", q("old")), q("Doc"), ok);
    ASSERT_TRUE(ok);
    struct rlimit oldLimit
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = oldLimit;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    CJsonDocumentFile::writeJsonFile(named("v", QString(500, QLatin1Char('n'))), q("Doc"), ok);
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(nuvtest::readFile(file("Doc.json")), "{\"v\":\"old\"}");
    EXPECT_EQ(vitalEntries(), (std::set<std::string>{"Taken.json", "Doc.json"}));

    // No directory: nothing is created.
    ASSERT_EQ(::rmdir(file("Taken.json").c_str()), 0);
    ASSERT_EQ(::unlink(file("Doc.json").c_str()), 0);
    ASSERT_EQ(::rmdir(m_vital.c_str()), 0);
    CJsonDocumentFile::writeJsonFile(named("v", q("x")), q("Doc"), ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(nuvtest::exists(m_vital));
}

TEST_F(HIntentDocument, RemovingADocumentSucceedsWhenNoFileIsLeft)
{
    EXPECT_TRUE(CJsonDocumentFile::removeJsonFile(q("Never")));
    bool ok = false;
    CJsonDocumentFile::writeJsonFile(named("v", q("x")), q("Gone"), ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(CJsonDocumentFile::removeJsonFile(q("Gone")));
    EXPECT_FALSE(nuvtest::exists(file("Gone.json")));
    bool readOk = true;
    EXPECT_TRUE(CJsonDocumentFile::readJsonFile(q("Gone"), readOk).isNull());
    EXPECT_FALSE(readOk);
}
