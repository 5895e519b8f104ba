#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// What one verbose signature check ("rpm --checksig -v") said about each package it was
// given: per package a line "<path>:" and one indented line per check, "<check>: OK" when
// it held. Only blocks of the given paths count, and a path whose block appears twice
// counts as failed, so no text of a file name can pose as a verdict.
class CRpmChecksigReport
{
public:
    CRpmChecksigReport(const QString& output, const QStringList& paths);

    // rpm checked the package and every check held (digests, and signatures when signed).
    bool passed(const QString& path) const;
    // The short ids (8 lower-case hex digits) of the keys whose signatures verified.
    QStringList signerKeyIds(const QString& path) const;

private:
    struct Verdict
    {
        int blocks = 0;
        int checks = 0;
        bool allHeld = true;
        QStringList signers;
    };
    QHash<QString, Verdict> m_verdicts;
};
