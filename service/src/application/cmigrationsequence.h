#pragma once

#include "chintent.h"

#include <QDir>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

// Brings the controller-credential record into its current form: the JSON record
// "/opt/nuv/vital/CNUVOmbrixDetails.json" carrying the running version. Versions before
// 2.7 kept it as a row of the object-store database, later ones as the JSON file; every
// version is installed in a directory of its own beside the program's directory, named
// after its version with underscores ("6_6_0_0").
//
// main builds one object per process and calls one of the two operations. Both always
// answer 0: every outcome is logged, nothing is reported. A record that cannot be read is
// never written over, a damaged one only by a migrated record once a copy of it is kept
// aside, and never by a default record; installation directories are deleted only after
// their record was carried over and checked, or their database was read and held none,
// and never the running version's own.
class CMigrationSequence : public QObject
{
public:
    // Installation directories lie beside the application's directory.
    CMigrationSequence();
    // The program's directory given ("/opt/nuv/bin"); the installations lie beside it.
    explicit CMigrationSequence(const QString& programDirectory);
    ~CMigrationSequence() override;

    // At every start: the JSON record exists and carries the running version, taken from
    // "/opt/nuv/vital/nuv.pdb" when only that holds it. The database is opened (and
    // created, then left open in the pool) only when the JSON record cannot be read.
    int migrateDatabase();
    // "-migratedb": carries the record of the previous versioned installation over and
    // deletes the older installation directories once it is in place.
    int migratePreviousInstall();

    // Dotted versions: current strictly above previous in major, minor and patch.
    static bool isMigrationAllowed(const QString& current, const QString& previous);
    // Versions before 2.7 kept the record in the database.
    static bool keepsCredentialsInDatabase(const QString& version);
    // Names of the versioned directories of root ("6_5_0_0", sorted) that hold fileName.
    static QStringList findPreviousInstallations(const QDir& root, const QString& fileName);
    // The one the version file "nuvversion.txt" of the work directory names, else the highest.
    static QString selectPreviousVersion(const QStringList& candidates);
    // The highest version; of equal ones the first.
    static QString highestVersionDirectory(const QStringList& candidates);

    // The database copier, which no start-up road calls: every row of the credential
    // record's table in the pooled database, read in the layout the table has, and the
    // rows read written into the pooled database in the current class layout.
    bool readClassFromDatabase();
    bool writeObjectsToDatabase();
    const HIntentList& objects() const { return m_objects; }

private:
    enum class RecordState {
        Missing,    // no file, or an empty one
        Readable,   // record holds it
        Damaged,    // a file that does not parse: copied aside by the document store
        Unreadable, // a file that cannot be opened
    };

    void startOperation();
    static RecordState readJsonRecord(HSharedPtr& record);
    // Whether the stored record may be replaced: a damaged one only by a real record whose
    // bytes are kept aside, and a readable one never by defaults.
    static bool mayReplaceRecord(RecordState state, bool withDefaults);
    // Writes record (a default one when null) in place of the stored one, as far as
    // mayReplaceRecord allows; true when it was written and reads back as written.
    static bool replaceRecord(RecordState state, HSharedPtr record);
    bool setCurrentVersion(const HSharedPtr& record) const;
    bool carryOverJsonRecord(const QDir& root, const QString& previous) const;
    bool importDatabaseRecord(const QDir& root, const QString& previous);
    void removePreviousInstallations(const QDir& root, const QStringList& candidates) const;

    QString m_programDirectory;
    QString m_currentVersion;
    QDir m_workingDirectory;
    HIntentList m_objects;                  // rows read by the copier
    QMap<QString, HSharedPtr> m_prototypes; // class name to its current layout
    int m_typeIds[5] = {};                  // HSharedPtr, HIntentList, IntList, DoubleList, BoolList
};
