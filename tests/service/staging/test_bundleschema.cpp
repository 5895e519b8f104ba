// The bundle database's schema, judged before any row is read: a table of the read whose
// values the image's own expressions would compute is not used. Databases made with the
// sqlite3 command line, read through the store's own connections.
#include "cstagecommandexecutor.h"

#include "cglobal.h"
#include "loggedtest.h"
#include "nuvtest.h"

#include <filesystem>

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Both tables number their rows 1 and 2, and just key 1 has a path with "software:sd:". Read
// together with kComponents, that leaves id 1, so the expected answer is a-sd.rpm without b.rpm.
const char kKeys[] = "CREATE TABLE CSWKey(attachable_id_h_LONGLONG INTEGER, sw_key_expected_path_h_STRING TEXT);"
                     "INSERT INTO CSWKey VALUES (1, 'software:sd:a'), (2, 'software:b');";
const char kComponents[] = "CREATE TABLE CComponent(h_id_h_LONGLONG INTEGER, component_file_name_h_STRING TEXT);"
                           "INSERT INTO CComponent VALUES (1, 'a-sd.rpm'), (2, 'b.rpm');";
// Rows written without the last column, which the schema then gives a default or a
// computation; making the database runs neither.
std::string withColumn(const std::string& column)
{
    // The column text lands inside a single-quoted SQL string, so a caller doubles its quotes:
    // ''.rpm'' reaches the schema as '.rpm'. The rows are inserted while the table still has two
    // columns, and writable_schema must be on before sqlite_schema accepts the UPDATE.
    return std::string("CREATE TABLE CComponent(h_id_h_LONGLONG INTEGER, k TEXT);"
                       "INSERT INTO CComponent VALUES (1, 'a-sd'), (2, 'b');"
                       "PRAGMA writable_schema=ON;"
                       "UPDATE sqlite_schema SET sql = 'CREATE TABLE CComponent(h_id_h_LONGLONG INTEGER, k TEXT, ") +
           column + ")' WHERE name = 'CComponent';";
}

class BundleSchema : public nuvtest::LoggedTest
{
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        for (const char* name : {"a-sd.rpm", "b.rpm"}) {
            // Both files that kComponents names exist, so a name missing from an answer cannot be
            // put down to a missing package.
            nuvtest::writeFile(m_packages + "/" + name, "p");
        }
    }
    std::string makeDatabase(const std::string& name, const std::string& sql) const
    {
        // The file is named after the row, because a second run of the same CREATE TABLE on one
        // file would fail.
        const std::string file = nuvtest::path("/db/" + name + ".pdb");
        // sqlite3 creates the database file but not the directory it lies in.
        std::filesystem::create_directories(nuvtest::path("/db"));
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed sqlite3 run is
        // recorded here with its SQL and the path is still returned.
        EXPECT_EQ(CGlobal::runProgramStatus(QStringLiteral("sqlite3"), {q(file), q(sql)}, false), 0) << sql;
        return file;
    }

    const std::string m_packages = nuvtest::path("/media/iso/packages");
};

} // namespace

TEST_F(BundleSchema, AComputedValueOfTheReadsTablesMakesTheDatabaseUnusable)
{
    // The refused expressions would give the very values of the plain row: 'a-sd' || '.rpm' is
    // a-sd.rpm and 'software:' || 'sd:a' is software:sd:a. The refusal is thus for being computed
    // and not for a wrong result. The COther row shows that a computed column in a table outside
    // the read does not count.
    const struct Row
    {
        const char* name;
        std::string sql;
        const char* refusal; // null: read
    } rows[] = {
        {"plain", std::string(kComponents) + kKeys, nullptr},
        // Literals of every kind, the parentheses SQLite drops from a default included.
        {"literal-defaults",
         std::string("CREATE TABLE CComponent(h_id_h_LONGLONG INTEGER DEFAULT -1, component_file_name_h_STRING TEXT "
                     "DEFAULT 'it''s', a DEFAULT NULL, b DEFAULT X'00ff', c DEFAULT CURRENT_TIMESTAMP, d DEFAULT "
                     "+1.5e3, e DEFAULT 0x1F, f DEFAULT TRUE, g DEFAULT (7));"
                     "INSERT INTO CComponent(h_id_h_LONGLONG, component_file_name_h_STRING) VALUES (1, 'a-sd.rpm'),"
                     "(2, 'b.rpm');") +
             kKeys,
         nullptr},
        {"another-tables-computation",
         std::string(kComponents) + kKeys + "CREATE TABLE COther(a INTEGER, b INTEGER AS (a * 2) STORED);", nullptr},
        {"virtual-generated-name",
         withColumn("component_file_name_h_STRING TEXT GENERATED ALWAYS AS (k || ''.rpm'') VIRTUAL") + kKeys,
         "column component_file_name_h_STRING of CComponent is computed"},
        {"stored-generated-path",
         std::string(kComponents) +
             "CREATE TABLE CSWKey(attachable_id_h_LONGLONG INTEGER, k TEXT, sw_key_expected_path_h_STRING TEXT AS "
             "('software:' || k) STORED); INSERT INTO CSWKey(attachable_id_h_LONGLONG, k) VALUES (1, 'sd:a');",
         "column sw_key_expected_path_h_STRING of CSWKey is computed"},
        {"default-of-a-call",
         withColumn("component_file_name_h_STRING TEXT DEFAULT (printf(''%s.rpm'', ''a-sd''))") + kKeys,
         "column component_file_name_h_STRING of CComponent has a default"},
        {"virtual-table",
         std::string("CREATE VIRTUAL TABLE CComponent USING fts5(h_id_h_LONGLONG, component_file_name_h_STRING);"
                     "INSERT INTO CComponent VALUES (1, 'a-sd.rpm'), (2, 'b.rpm');") +
             kKeys,
         "The bundle database is not used: CComponent is a virtual table"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A refusal logged for an earlier row must not satisfy this row's check.
        m_syslog.clear();
        const std::string database = makeDatabase(row.name, row.sql);
        QStringList names;
        const int result = CStageCommandExecutor::readSelfDiscoveryComponents(names, q(database), q(m_packages));
        if (row.refusal == nullptr) {
            EXPECT_EQ(result, 0) << logText();
            EXPECT_EQ(names, QStringList{QStringLiteral("a-sd.rpm")});
            continue;
        }
        // A refused database gives result 1 and no names at all, not even those a partial read
        // could have found.
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(names.isEmpty());
        EXPECT_TRUE(logged(row.refusal)) << logText();
    }
}
