#pragma once

#include <QString>
#include <QStringList>

#include <json/json.h>

// The values of a stage that the installation supplies, read from "staging.json" of the
// data directory (a missing file or member reads as empty). The repository ships empty
// values; a packager supplies the maker's. Users take a copy when they are built, so a
// test hands its own.
class CStagingSettings
{
public:
    // The installed file. Entries that do not have their documented form are dropped
    // with an ERROR entry.
    static CStagingSettings read();
    // The same from the file's JSON object.
    static CStagingSettings parse(const Json::Value& root);
    // "trust" of the data directory: the checksum lists and key files the package
    // verifier trusts. git keeps no empty directory, so a missing one means none.
    static QString trustDirectory();

    // The maker's package-signing key ids, 8 hexadecimal digits each, in a fixed order.
    QStringList knownSigningKeyIds;
    // Their rpm key packages, "gpg-pubkey-<id in lower case>-<8-digit hex stamp>".
    QStringList knownSigningKeyPackages;
    // Package file names of the maker's SATA driver components, compared exactly: a
    // verification that leaves only these to install counts as complete.
    QStringList sataDriverPackages;
    // The update manager's reason text for a component whose signature failed to
    // validate, compared ignoring case; empty matches no reason.
    QString signatureFailureReason;
    // The maker's self-extracting packages (plain file names) that a stage for the older
    // update manager copies beside every RPM when nothing narrower names its packages.
    QStringList bundledPackageNames;
};
